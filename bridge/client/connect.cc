// SQLConnect, SQLDriverConnect and SQLDisconnect of the client: what the
// application gives becomes a connection string, completed from the data
// source, over which a session to the bridge server is opened and the
// server connects to the target data source.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bridge/client/vabc_connect.h"
#include "bridge/client/vabc_stubs.h"
#include "bridge/common/vab_ini.h"

namespace {

// Needs a length already passed by bad_length(): another negative value would become a huge
// size_t. With SQL_NTS the text is read up to its terminator; an explicit length needs no
// terminator.
std::string text_of(const SQLCHAR* text, SQLSMALLINT length) {
  const char* t = reinterpret_cast<const char*>(text);
  return length == SQL_NTS ? std::string(t) : std::string(t, static_cast<size_t>(length));
}

// SQL_NTS is itself negative (-3), so it has to be let through by name: -3 and 0 are accepted, -1
// is refused.
bool bad_length(SQLSMALLINT length) { return length < 0 && length != SQL_NTS; }

// Gives the returns of vab_SQLDriverConnect() that follow its handle check the same exit trace;
// the code passes through unchanged.
SQLRETURN done(SQLRETURN rc) {
  VABC_TRACE(VABLOG_EXIT, "-SQLDriverConnect()=%d\n", rc);
  return rc;
}

// A value given in the string for a data source's switch: its text, or
// NULL when absent or empty.
const char* given(const con_str* string, const char* key) {
  const char* v = get_attribute_value(string, key);
  return v != nullptr && v[0] != '\0' ? v : nullptr;
}

// Lets switches in the connection string override what dbc already holds, so it has to run after
// retrieve_vab_flags(). An absent or empty switch leaves dbc as it is. All three keys are removed
// at the end, whether or not their values were usable, and so do not reach the completed string.
void take_string_switches(vabc_dbc* dbc, con_str* string, tw_mem_handle* memory) {
  if (const char* v = given(string, "BLOCKFETCHSIZE")) {
    // strtol() sets errno on overflow but does not reset it on success, so a stale ERANGE would
    // reject a good number.
    errno = 0;
    char* end = nullptr;
    const long size = std::strtol(v, &end, 0);
    // Base 0 also takes hex and octal: "0x20" gives 32 and "010" gives 8. "250" is capped to 100,
    // while "12x", "-5" or an overflowing number leaves the present size alone.
    if (*end == '\0' && errno != ERANGE && size >= 0) dbc->block_fetch_size = size > 100 ? 100 : static_cast<int32_t>(size);
  }
  if (const char* v = given(string, "METADATABLOCKFETCH")) {
    if (std::strcmp(v, "1") == 0) {
      dbc->option_bits |= VABC_OPT_METADATABLOCKFETCH;
    } else {
      dbc->option_bits &= ~VABC_OPT_METADATABLOCKFETCH;
    }
  }
  // The string can turn this option on but not off: "0" leaves a bit set earlier in place, unlike
  // METADATABLOCKFETCH above, where another value clears the bit.
  if (const char* v = given(string, "USEVABDBAUTH"); v != nullptr && std::strcmp(v, "1") == 0) {
    dbc->option_bits |= VABC_OPT_USEVABDBAUTH;
  }
  for (const char* key : {"BLOCKFETCHSIZE", "METADATABLOCKFETCH", "USEVABDBAUTH"}) {
    delete_connection_string(string, key, memory);
  }
}

}  // namespace

extern "C" SQLRETURN vab_SQLDriverConnect(SQLHDBC handle, SQLHWND window, SQLCHAR* in,
                                          SQLSMALLINT in_length, SQLCHAR* out, SQLSMALLINT out_size,
                                          SQLSMALLINT* out_length, SQLUSMALLINT completion) {
  char path[VAB_LOG_PATH_MAX] = "";
  uint32_t path_length = 0;
  // A failure is only remembered here. It can be posted once the handle has been checked, because
  // the error list lives in dbc.
  const bool have_ini = choose_ini_source(nullptr, nullptr, path, sizeof path, &path_length, 0, nullptr) == 0;
  // Comes before the entry trace so that the trace has a log to go to. That trace shows the input
  // only for SQL_NTS, since "%s" needs a terminator that a counted string may lack.
  if (have_ini) log_init("vevivuvizir.oze", path, 0);
  // The connection string is traced with its passwords masked by the log.
  VABC_TRACE(VABLOG_ENTRY, "SQLDriverConnect(%p,%p,%s,%d,%p,%d,%p,%u)\n", handle,
             static_cast<void*>(window),
             in != nullptr && in_length == SQL_NTS ? reinterpret_cast<const char*>(in) : "",
             in_length, static_cast<void*>(out), out_size, static_cast<void*>(out_length), completion);
  // Has to precede the cast and every use of dbc; with a bad handle there is no error list to post
  // to, so the code alone is returned.
  if (vabc_chk_handle(VABC_LIST_DBC, handle) != 0) {
    VABC_TRACE(VABLOG_EXIT, "-SQLDriverConnect()=SQL_INVALID_HANDLE\n");
    return SQL_INVALID_HANDLE;
  }
  auto* dbc = static_cast<vabc_dbc*>(handle);
  clear_error_list(&dbc->errors);
  error_list* errors = &dbc->errors;
  if (!have_ini) {
    vabc_post(errors, dbc, 0, "ODBC 3.0", "IM002", "Data source not found and no default driver specified");
    return done(SQL_ERROR);
  }
  if (vabc_chk_handle(VABC_LIST_ENV, dbc->environment) != 0) {
    vabc_post(errors, dbc, VABC_NATIVE_BACK_POINTER, nullptr, "HY000",
              "General error: Internal client error (SQLDriverConnect - back env ptr %p)",
              static_cast<void*>(dbc->environment));
    return done(SQL_INVALID_HANDLE);
  }
  // A non-null rpc_link marks the connection as open; SQLDisconnect() tests the same field for the
  // opposite case.
  if (dbc->rpc_link != nullptr) {
    vabc_post(errors, dbc, 0, nullptr, "08002", "Connection name in use");
    return done(SQL_ERROR);
  }
  if (bad_length(in_length) || out_size < 0) {
    vabc_post(errors, dbc, 0, nullptr, "HY090", "Invalid string or buffer length");
    return done(SQL_ERROR);
  }
  // SQL_DRIVER_COMPLETE_REQUIRED is the highest of the four completion values. With pooling on,
  // SQL_DRIVER_NOPROMPT is the one value accepted.
  if (completion > SQL_DRIVER_COMPLETE_REQUIRED ||
      (twvab_connection_pooling != 0 && completion != SQL_DRIVER_NOPROMPT)) {
    vabc_post(errors, dbc, 0, "ODBC 3.0", "HY105", "Invalid driver completion");
    return done(SQL_ERROR);
  }
  if (completion == SQL_DRIVER_PROMPT && window == nullptr) {
    vabc_post(errors, dbc, 0, nullptr, "HY092", "Option type out of range");
    return done(SQL_ERROR);
  }
  vabc_memory memory;
  if (memory.get() == nullptr) {
    vabc_post(errors, dbc, 0, nullptr, "HY001", "Memory allocation error");
    return done(SQL_ERROR);
  }
  const std::string input = in != nullptr ? text_of(in, in_length) : "";
  con_str string;
  init_con_str(&string);
  if (parse_connection_string(&string, memory.get(), input.c_str(), SQL_NTS, 0) != 0) {
    vabc_post(errors, dbc, 0, nullptr, "HY001", "Memory allocation error");
    return done(SQL_ERROR);
  }
  // A snapshot of the keys present: it does not follow later edits of the string, so it is taken
  // again after the credentials are renamed.
  int32_t bits = get_attributes_as_bitmask(&string);
  // Stored this early so that diagnostics posted from here on carry the data source name; a name
  // longer than the field is cut.
  if (const char* dsn = get_attribute_value(&string, "DSN")) {
    std::snprintf(dbc->dsn_name, sizeof dbc->dsn_name, "%s", dsn);
  }
  if (completion == SQL_DRIVER_NOPROMPT && (bits & (VABC_KEY_DSN | VABC_KEY_DRIVER)) == 0) {
    vabc_post(errors, dbc, 0, "ODBC 3.0", "IM007", "No data source or driver specified; dialog prohibited");
    return done(SQL_ERROR);
  }
  if ((bits & VABC_KEY_SAVEFILE) != 0 && (bits & (VABC_KEY_DRIVER | VABC_KEY_FILEDSN)) == 0) {
    vabc_post(errors, dbc, 0, nullptr, "01S09", "Invalid keyword");
    return done(SQL_SUCCESS_WITH_INFO);
  }
  retrieve_vab_flags(memory.get(), dbc);
  take_string_switches(dbc, &string, memory.get());
  // Has to come before the renaming below, or the application's UID and PWD would go on to the
  // target as TARGETUSER and TARGETAUTH.
  if ((dbc->option_bits & VABC_OPT_USEVABDBAUTH) != 0) {
    delete_connection_string(&string, "UID", memory.get());
    delete_connection_string(&string, "PWD", memory.get());
  }
  // From here until the session is open, the target's credentials travel under their own names,
  // apart from the LOGONUSER and LOGONAUTH keys.
  replace_connection_string(&string, "UID", "TARGETUSER", memory.get());
  replace_connection_string(&string, "PWD", "TARGETAUTH", memory.get());
  bits = get_attributes_as_bitmask(&string);

  if ((bits & VABC_KEYS_REQUIRED) != VABC_KEYS_REQUIRED) {
    if ((bits & VABC_KEY_DSN) != 0) {
      // Fills gaps from the data source and updates bits along with the string, so the tests that
      // follow see the added keys.
      get_connect_attrs_from_dsn(dbc, &bits, &string, memory.get());
      if ((bits & VABC_KEY_TRANSPORT) == 0) {
        append_pair(&string, "TRANSPORT", "TCPIP", memory.get());
        // append_pair() is not given bits, so the flag is set by hand; otherwise the check below
        // would still count TRANSPORT as missing.
        bits |= VABC_KEY_TRANSPORT;
      }
    }
    if ((bits & (VABC_KEY_DSN | VABC_KEY_DRIVER)) != 0 && (bits & VABC_KEYS_REQUIRED) != VABC_KEYS_REQUIRED) {
      vabc_post(errors, dbc, 0, "ODBC 3.0", "IM002", "Data source not found and no default driver specified");
      report_missing_attrs(dbc, bits);
      return done(SQL_ERROR);
    }
  }

  if (rpc_connect(dbc, &string) != 0) return done(SQL_ERROR);
  SQLRETURN rc = open_remote_connection(dbc, &string, false);
  if (rc != SQL_SUCCESS) return done(rc);

  // The completed string for the application (its own keys, passwords too).
  change_connection_string(&string, "TARGETUSER", "UID", memory.get());
  change_connection_string(&string, "TARGETAUTH", "PWD", memory.get());
  // Has to be generated before the loop below strips keys, since the application's copy keeps DSN,
  // SERVER and the rest.
  const std::string completed = vabc_generate(&string);

  // These keys concern the client and its link to the bridge server; what stays in the string is
  // meant for the target's driver.
  for (const char* key : {"DSN", "SERVER", "PORT", "TRANSPORT", "BLOCKFETCHSIZE", "LOGONUSER", "LOGONAUTH",
                          "METADATABLOCKFETCH", "DISGUISEWIDE", "USEVABDBAUTH"}) {
    delete_connection_string(&string, key, memory.get());
  }
  // The bridge's own DSN has to be gone by now, or the string would hold two DSN keys. For
  // example, DSN=a;TARGETDSN=b ends up as DSN=b.
  change_connection_string(&string, "TARGETDSN", "DSN", memory.get());
  change_connection_string(&string, "TARGETUSER", "UID", memory.get());
  change_connection_string(&string, "TARGETAUTH", "PWD", memory.get());
  const std::string remote = vabc_generate(&string);

  rc = static_cast<SQLRETURN>(
      sql_driver_connect_scrambled(dbc, remote, out_size, out != nullptr, completion));
  if (!SQL_SUCCEEDED(rc)) {
    // After a failed exchange the server can no longer be asked, so diagnostics and frees are
    // skipped. Otherwise the diagnostics are fetched first, because they belong to the remote
    // connection handle, and that handle is freed before its environment.
    if (!vabc_exchange_failed(errors, dbc, rc)) {
      retrieve_server_diags(dbc, SQL_HANDLE_DBC, dbc, SQL_HANDLE_DBC, dbc->remote_dbc);
      sql_free_handle(dbc->rpc_link, SQL_HANDLE_DBC, dbc->remote_dbc);
      sql_free_handle(dbc->rpc_link, SQL_HANDLE_ENV, dbc->remote_env);
    }
    // Runs in both cases, so a failed connect does not leave dbc looking connected to the next
    // attempt.
    close_session(dbc);
    return done(rc);
  }

  // Under SQL_DRIVER_NOPROMPT the application gets its own input back unchanged; the other modes
  // return the string completed from the data source.
  const std::string& back = completion == SQL_DRIVER_NOPROMPT ? input : completed;
  const size_t length = completion == SQL_DRIVER_NOPROMPT ? back.size() : back.size() + 1;
  if (out_length != nullptr) *out_length = static_cast<SQLSMALLINT>(length);
  if (out != nullptr) {
    // The copy includes the terminator, hence the strict comparison: a 5-character input under
    // SQL_DRIVER_NOPROMPT fits a buffer of 6 but not one of 5.
    if (length < static_cast<size_t>(out_size)) {
      std::memcpy(out, back.c_str(), back.size() + 1);
    } else {
      vabc_put_text(back.c_str(), out, out_size);
      vabc_post(errors, dbc, 4, nullptr, "01004", "String data, right truncated");
      // Truncation is only a warning: the connection stays open, and out_length already holds the
      // untruncated length.
      rc = SQL_SUCCESS_WITH_INFO;
    }
  }
  // The connection is already up, so a failure here is traced and does not change the result.
  const int configured = set_config_param(dbc->rpc_link, dbc->remote_dbc, 4, dbc->default_param_size, 0, nullptr);
  if (configured != SQL_SUCCESS) {
    VABC_TRACE(VABLOG_RPC_SETUP, "\tset_config_param(4)=%d\n", configured);
  }
  return done(rc);
}

VABC_API SQLRETURN SQL_API SQLDriverConnect(SQLHDBC ConnectionHandle, SQLHWND WindowHandle,
                                            SQLCHAR* InConnectionString, SQLSMALLINT StringLength1,
                                            SQLCHAR* OutConnectionString, SQLSMALLINT BufferLength,
                                            SQLSMALLINT* StringLength2Ptr,
                                            SQLUSMALLINT DriverCompletion) {
  return vab_SQLDriverConnect(ConnectionHandle, WindowHandle, InConnectionString, StringLength1,
                              OutConnectionString, BufferLength, StringLength2Ptr, DriverCompletion);
}

// Turns its arguments into a DSN/UID/PWD string and leaves the real work to vab_SQLDriverConnect()
// with SQL_DRIVER_NOPROMPT. Both use the error list in dbc, so what the inner call posts is what
// the application reads after SQLConnect().
VABC_API SQLRETURN SQL_API SQLConnect(SQLHDBC ConnectionHandle, SQLCHAR* ServerName,
                                      SQLSMALLINT NameLength1, SQLCHAR* UserName,
                                      SQLSMALLINT NameLength2, SQLCHAR* Authentication,
                                      SQLSMALLINT NameLength3) {
  // The authentication string is never traced.
  VABC_TRACE(VABLOG_ENTRY, "SQLConnect(%p,%p,%d,%p,%d,****,%d)\n", ConnectionHandle,
             static_cast<void*>(ServerName), NameLength1, static_cast<void*>(UserName), NameLength2,
             NameLength3);
  if (vabc_chk_handle(VABC_LIST_DBC, ConnectionHandle) != 0) {
    VABC_TRACE(VABLOG_EXIT, "-SQLConnect()=SQL_INVALID_HANDLE\n");
    return SQL_INVALID_HANDLE;
  }
  auto* dbc = static_cast<vabc_dbc*>(ConnectionHandle);
  clear_error_list(&dbc->errors);
  if (bad_length(NameLength1) || bad_length(NameLength2) || bad_length(NameLength3)) {
    vabc_post(&dbc->errors, dbc, 0, nullptr, "HY090", "Invalid string or buffer length");
    return SQL_ERROR;
  }
  if (ServerName == nullptr) {
    vabc_post(&dbc->errors, dbc, 0, "ODBC 3.0", "IM002", "Data source not found and no default driver specified");
    return SQL_ERROR;
  }
  vabc_memory memory;
  con_str string;
  init_con_str(&string);
  if (memory.get() == nullptr) {
    vabc_post(&dbc->errors, dbc, 0, nullptr, "HY001", "Memory allocation error");
    return SQL_ERROR;
  }
  // Built as pairs, so that a name holding ";" or "=" cannot add a key.
  bool failed = append_pair(&string, "DSN", text_of(ServerName, NameLength1).c_str(), memory.get()) != 0;
  // User and password go in together or not at all. A user name with NameLength3 of 0 adds neither
  // key, which leaves the credentials to the data source.
  const bool credentials = UserName != nullptr && Authentication != nullptr &&
                           (NameLength2 == SQL_NTS || NameLength2 >= 1) &&
                           (NameLength3 == SQL_NTS || NameLength3 >= 1);
  if (credentials) {
    failed = failed || append_pair(&string, "UID", text_of(UserName, NameLength2).c_str(), memory.get()) != 0;
    failed = failed || append_pair(&string, "PWD", text_of(Authentication, NameLength3).c_str(), memory.get()) != 0;
  }
  if (failed) {
    vabc_post(&dbc->errors, dbc, 0, nullptr, "HY001", "Memory allocation error");
    return SQL_ERROR;
  }
  std::string text = vabc_generate(&string);
  // 32767 is the largest length a SQLSMALLINT can express, the type in which connection string
  // lengths are given.
  if (text.size() > 32767) {
    vabc_post(&dbc->errors, dbc, 0, nullptr, "HY090", "Invalid string or buffer length");
    return SQL_ERROR;
  }
  // No completed string is asked for: SQLConnect hands none back, and a
  // buffer the target's longer string did not fit would bring its 01004.
  const SQLRETURN rc = vab_SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS,
                                            nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
  // The text may hold the password. Unlike a plain memset() before the buffer dies,
  // explicit_bzero() is not optimized away; it has to wait until the inner call has read the text.
  explicit_bzero(text.data(), text.size());
  VABC_TRACE(VABLOG_EXIT, "-SQLConnect()=%d\n", rc);
  return rc;
}

// Works from the outside in: disconnect at the target, forget remote statements and descriptors,
// release local state, free the remote handles, then close the session. An early return before the
// last step keeps rpc_link, so the application still holds a connected handle and can call again.
VABC_API SQLRETURN SQL_API SQLDisconnect(SQLHDBC ConnectionHandle) {
  VABC_TRACE(VABLOG_ENTRY, "SQLDisconnect(%p)\n", ConnectionHandle);
  if (vabc_chk_handle(VABC_LIST_DBC, ConnectionHandle) != 0) {
    VABC_TRACE(VABLOG_EXIT, "-SQLDisconnect()=SQL_INVALID_HANDLE\n");
    return SQL_INVALID_HANDLE;
  }
  auto* dbc = static_cast<vabc_dbc*>(ConnectionHandle);
  clear_error_list(&dbc->errors);
  if (dbc->rpc_link == nullptr) {
    vabc_post(&dbc->errors, dbc, 0, nullptr, "08003", "Connection does not exist");
    VABC_TRACE(VABLOG_EXIT, "-SQLDisconnect()=SQL_ERROR (not connected)\n");
    return SQL_ERROR;
  }
  const int rc = sql_disconnect(dbc->rpc_link, dbc->remote_dbc);
  bool lost = false;
  if (!SQL_SUCCEEDED(rc)) {
    if (vabc_exchange_failed(&dbc->errors, dbc, rc)) {
      lost = true;
      // The session is gone: its handles with it.
      dbc->remote_dbc = 0;
      dbc->remote_env = 0;
    } else {
      char state[8] = "";
      int32_t capacity = sizeof state;
      int16_t length = 0;
      // Only the return code matters here; the state text is not used. Success, SQL_ERROR or
      // SQL_INVALID_HANDLE returns the disconnect failure to the application with local state
      // untouched. Another answer, such as SQL_NO_DATA, is taken to mean the remote handles are
      // gone, and the local cleanup goes on.
      const int asked = sql_get_diag_field_string(dbc->rpc_link, SQL_HANDLE_DBC, dbc->remote_dbc, 1,
                                                  SQL_DIAG_SQLSTATE, &capacity, state, sizeof state,
                                                  &length);
      if (SQL_SUCCEEDED(asked) || asked == SQL_ERROR || asked == SQL_INVALID_HANDLE) {
        VABC_TRACE(VABLOG_EXIT, "-SQLDisconnect()=%d\n", rc);
        return static_cast<SQLRETURN>(rc);
      }
      dbc->remote_dbc = 0;
      dbc->remote_env = 0;
    }
  }
  // Disconnecting frees a connection's statements and descriptors under ODBC, so the remote
  // numbers kept here are stale and have to be cleared before the local cleanup.
  for (vab_stmt* s = dbc->first_statement; s != nullptr; s = s->next) s->remote_stmt = 0;
  for (vabc_desc* d = dbc->first_descriptor; d != nullptr; d = d->next) d->remote_desc = 0;
  SQLRETURN result = disconnect_dbc(dbc);
  if (result != SQL_SUCCESS) {
    VABC_TRACE(VABLOG_EXIT, "-SQLDisconnect()=%d\n", result);
    return result;
  }
  // ODBC requires the connection to be freed before its environment. Each handle is zeroed once
  // freed, so it is not freed twice, and a failure here also skips the environment.
  if (dbc->remote_dbc != 0) {
    const int freed = sql_free_handle(dbc->rpc_link, SQL_HANDLE_DBC, dbc->remote_dbc);
    if (freed != SQL_SUCCESS) result = static_cast<SQLRETURN>(freed);
    else dbc->remote_dbc = 0;
  }
  if (result == SQL_SUCCESS && dbc->remote_env != 0) {
    const int freed = sql_free_handle(dbc->rpc_link, SQL_HANDLE_ENV, dbc->remote_env);
    if (freed != SQL_SUCCESS) result = static_cast<SQLRETURN>(freed);
    else dbc->remote_env = 0;
  }
  if (result != SQL_SUCCESS) {
    // If the server answered, its refusal is returned and the session stays open. If the exchange
    // itself failed, the cleanup goes on and the result becomes a warning.
    if (!vabc_exchange_failed(&dbc->errors, dbc, result)) {
      VABC_TRACE(VABLOG_EXIT, "-SQLDisconnect()=%d\n", result);
      return result;
    }
    result = SQL_SUCCESS_WITH_INFO;  // nothing is left to free on the server
  }
  // Has to follow the frees above, which need rpc_link. The name is cleared last, so diagnostics
  // posted up to here can still carry it.
  close_session(dbc);
  dbc->dsn_name[0] = '\0';
  // A session lost during the disconnect still leaves the application disconnected, so it gets a
  // warning instead of an error.
  if (lost) result = SQL_SUCCESS_WITH_INFO;
  VABC_TRACE(VABLOG_EXIT, "-SQLDisconnect()=%d\n", result);
  return result;
}
