// SQLBrowseConnect of the client: each incomplete call is answered with
// SQL_NEED_DATA and the keys still wanted, first the bridge server's address
// and logon, then the target data source chosen from the server's list; the
// last call connects.
#include <cstdlib>
#include <cstring>
#include <string>

#include "bridge/client/vabc_connect.h"
#include "bridge/client/vabc_stubs.h"

namespace {

// The masks of the last request, shared by every connection of the process.
int32_t browse_required = 0;
int32_t browse_optional = 0;

// One key the browse can ask the application for. The format takes the key for its %s, and a
// leading asterisk marks the attribute as optional, as ODBC's browse result strings do.
struct Request {
  const char* key;
  const char* format;
  // Tested against the mask of the keys given in the first call: a bit already set there keeps the
  // key out of the request.
  int32_t bit;
  // Chooses the mask the bit goes into when the key is asked for. It has to agree with the
  // asterisk in the format, or the application is told one thing and the next call is checked by
  // another.
  bool required;
};

// The order here is the order of the pieces in the request string. A missing PORT gives
// "PORT:Port=?;", a missing LOGONUSER gives "*LOGONUSER:Logon User=?;".
constexpr Request kRequests[] = {
    {"TRANSPORT", "%s:Transport=?;", VABC_KEY_TRANSPORT, true},
    {"SERVER", "%s:Server=?;", VABC_KEY_SERVER, true},
    {"PORT", "%s:Port=?;", VABC_KEY_PORT, true},
    {"LOGONUSER", "*%s:Logon User=?;", VABC_KEY_LOGONUSER, false},
    {"LOGONAUTH", "*%s:Logon Auth=?;", VABC_KEY_LOGONAUTH, false},
    {"TARGETUSER", "*%s:Target User=?;", VABC_KEY_TARGETUSER, false},
    {"TARGETAUTH", "*%s:Target Auth=?;", VABC_KEY_TARGETAUTH, false},
};

// The same three keys that the table marks as required; a change in one place needs the other.
constexpr int32_t kServerKeys = VABC_KEY_SERVER | VABC_KEY_TRANSPORT | VABC_KEY_PORT;

// A missing key and an empty value both come back as "", so callers test the first character
// instead of a null pointer.
const char* value_of(const con_str* string, const char* key) {
  const char* v = get_attribute_value(string, key);
  return v != nullptr ? v : "";
}

// Completes the browse's parsed string with the data source's server keys.
void copyin_dsn_attrs(vabc_dbc* dbc, const std::string& in, int32_t bits, tw_mem_handle* memory,
                      con_str* string) {
  // The input is parsed a second time into a string of its own, so that the lookup below cannot
  // overwrite values in the caller's string.
  con_str from_dsn;
  init_con_str(&from_dsn);
  if (parse_connection_string(&from_dsn, memory, in.c_str(), SQL_NTS, CON_STR_NO_DEFAULT_DSN) != 0) return;
  // Starts from the keys given; the bits the lookup adds show what the data source supplied.
  int32_t completed = bits;
  get_connect_attrs_from_dsn(dbc, &completed, &from_dsn, memory);
  for (const Request& r : kRequests) {
    // Only keys that are new are copied. With SERVER given and PORT found in the data source, PORT
    // is appended and the application's SERVER stands.
    if ((completed & r.bit) != 0 && (bits & r.bit) == 0) {
      append_pair(string, r.key, value_of(&from_dsn, r.key), memory);
    }
  }
}

// The link has to stand before the remote handles can be opened over it. Any nonzero result of the
// first step becomes SQL_ERROR.
SQLRETURN connect_to_server(vabc_dbc* dbc, const con_str* string) {
  if (rpc_connect(dbc, string, true) != 0) return SQL_ERROR;
  return open_remote_connection(dbc, string, true);
}

// Releases in reverse order of creation: the remote connection, its environment, then the session.
// A failing step returns at once and leaves the session open.
SQLRETURN disconnect_from_server(vabc_dbc* dbc) {
  if (dbc->rpc_link == nullptr) {
    vabc_post(&dbc->errors, dbc, 0, nullptr, "08003", "Connection does not exist");
    return SQL_ERROR;
  }
  // Zero means that no remote connection handle exists, so only the environment is left to free.
  if (dbc->remote_dbc != 0) {
    const int rc = sql_free_handle(dbc->rpc_link, SQL_HANDLE_DBC, dbc->remote_dbc);
    if (!SQL_SUCCEEDED(rc)) return static_cast<SQLRETURN>(rc);
  }
  const int rc = sql_free_handle(dbc->rpc_link, SQL_HANDLE_ENV, dbc->remote_env);
  if (!SQL_SUCCEEDED(rc)) return static_cast<SQLRETURN>(rc);
  // Last, because both frees above travel over the link that this closes.
  close_session(dbc);
  return SQL_SUCCESS;
}

// Hands a request to the application when it fits below its buffer.
SQLRETURN hand_over(vabc_dbc* dbc, const std::string& request, SQLCHAR* out, SQLSMALLINT size,
                    SQLSMALLINT* length, int32_t next_state) {
  // Set before the fit is tested, so that the application learns the length even when its buffer
  // is too small. The NUL is not counted.
  if (length != nullptr) *length = static_cast<SQLSMALLINT>(request.size());
  // Strictly less, to leave room for the NUL: a buffer of 10 takes a request of at most 9
  // characters. The cast relies on browse having refused negative sizes.
  if (request.size() < static_cast<size_t>(size)) {
    if (out != nullptr) std::memcpy(out, request.c_str(), request.size() + 1);
    // State 1 waits for the server keys, state 2 for the choice of a data source.
    dbc->browse_state = next_state;
    return SQL_NEED_DATA;
  }
  vabc_post(&dbc->errors, dbc, 0, "ISO 7075", "HY000",
            "general error: OutConnectionString too small for requested attributes");
  dbc->browse_state = 0;
  return SQL_ERROR;
}

// The server's system data sources as a request for TARGETDSN.
SQLRETURN offer_data_sources(vabc_dbc* dbc, SQLCHAR* out, SQLSMALLINT size, SQLSMALLINT* length) {
  // Two sources named A and B give "TARGETDSN:Target DSN={A,B};".
  std::string request;
  int rc = SQL_SUCCESS;
  for (uint16_t direction = SQL_FETCH_FIRST_SYSTEM;; direction = SQL_FETCH_NEXT) {
    char name[512] = "";
    char description[512] = "";
    // Set afresh in each turn, since the call receives the capacities by address.
    int32_t name_capacity = sizeof name;
    int32_t description_capacity = sizeof description;
    int16_t name_length = 0;
    int16_t description_length = 0;
    rc = sql_data_sources(dbc->rpc_link, dbc->remote_env, direction, &name_length, &name_capacity, name,
                          &description_length, &description_capacity, description);
    // The result is kept for the code after the loop, where SQL_NO_DATA is the normal end of the
    // list and anything else a failure.
    if (!SQL_SUCCEEDED(rc)) break;
    // Forces an end within the array before the name is appended as a C string.
    name[sizeof name - 1] = '\0';
    request += request.empty() ? "TARGETDSN:Target DSN={" : ",";
    request += name;
  }
  if (rc == SQL_NO_DATA && !request.empty()) {
    request += "};";
    // Makes the next call fail the mask test in browse unless it names a TARGETDSN.
    browse_required = VABC_KEY_TARGETDSN;
    return hand_over(dbc, request, out, size, length, 2);
  }
  dbc->browse_state = 0;
  if (rc == SQL_NO_DATA) {
    vabc_post(&dbc->errors, dbc, 0, nullptr, "HY000", "general error: No DataSources found");
    // Replaces SQL_NO_DATA, so that the application gets an error to match the diagnostic.
    rc = SQL_ERROR;
  } else if (!vabc_exchange_failed(&dbc->errors, dbc, rc)) {
    // The server's reasons, before its handles go.
    retrieve_server_diags(dbc, SQL_HANDLE_DBC, dbc, SQL_HANDLE_ENV, dbc->remote_env);
  }
  disconnect_from_server(dbc);
  return static_cast<SQLRETURN>(rc);
}

// One step of the browse, led by browse_state: 0 is a first call, 1 answers the request for server
// keys, 2 answers the list of data sources. A step either returns SQL_NEED_DATA through hand_over
// or ends the browse.
SQLRETURN browse(vabc_dbc* dbc, SQLCHAR* in, SQLSMALLINT in_length, SQLCHAR* out, SQLSMALLINT size,
                 SQLSMALLINT* length) {
  // A link in state 0 belongs to a connection already made; in state 2 it is the browse's own and
  // has to be let through.
  if (dbc->browse_state == 0 && dbc->rpc_link != nullptr) {
    vabc_post(&dbc->errors, dbc, 0, nullptr, "08002", "Connection name in use");
    return SQL_ERROR;
  }
  if ((in_length < 0 && in_length != SQL_NTS) || size < 0) {
    vabc_post(&dbc->errors, dbc, 0, nullptr, "HY090", "Invalid string or buffer length");
    return SQL_ERROR;
  }
  // A new browse must not inherit the keys of an earlier one.
  if (dbc->browse_state == 0) {
    std::free(dbc->browse_text);
    dbc->browse_text = nullptr;
  }
  vabc_memory memory;
  if (memory.get() == nullptr) {
    vabc_post(&dbc->errors, dbc, 0, nullptr, "HY001", "Memory allocation error");
    return SQL_ERROR;
  }
  const char* text = reinterpret_cast<const char*>(in);
  // A counted input need not end in a NUL, but the parse below is told SQL_NTS; the copy supplies
  // the end. NULL counts as an empty string.
  const std::string input = in == nullptr ? "" : in_length == SQL_NTS ? std::string(text)
                                                                      : std::string(text, static_cast<size_t>(in_length));
  con_str string;
  init_con_str(&string);
  if (parse_connection_string(&string, memory.get(), input.c_str(), SQL_NTS, CON_STR_NO_DEFAULT_DSN) != 0) {
    vabc_post(&dbc->errors, dbc, 0, nullptr, "HY001", "Memory allocation error");
    return SQL_ERROR;
  }
  // Covers the keys of this call only, not those kept from earlier calls.
  const int32_t bits = get_attributes_as_bitmask(&string);

  if (dbc->browse_state == 0) {
    // A first call with the three server keys skips the requests. It goes straight on to the final
    // connect, and so must bring TARGETDSN as well.
    if ((bits & kServerKeys) != kServerKeys) {
      if ((bits & VABC_KEY_DSN) != 0) copyin_dsn_attrs(dbc, input, bits, memory.get(), &string);
      // The loop below only adds bits, so leftovers of an earlier browse have to go first.
      browse_required = 0;
      browse_optional = 0;
      std::string request = vabc_generate(&string);
      for (const Request& r : kRequests) {
        if ((bits & r.bit) != 0) continue;
        char piece[64];
        // The longest pieces of the table take 26 characters and the NUL, well within the array.
        std::snprintf(piece, sizeof piece, r.format, r.key);
        request += piece;
        (r.required ? browse_required : browse_optional) |= r.bit;
      }
      // Kept, so that the keys of this first call are not lost; each later
      // call goes in front, its values taking precedence.
      dbc->browse_text = strdup(vabc_generate(&string).c_str());
      if (dbc->browse_text == nullptr) {
        vabc_post(&dbc->errors, dbc, 205, nullptr, "HY001", "Memory allocation error");
        return SQL_ERROR;
      }
      return hand_over(dbc, request, out, size, length, 1);
    }
  } else {
    // Only required keys are enforced; optional ones may stay away. The error makes
    // SQLBrowseConnect reset the state, so the application has to start again.
    if ((bits & browse_required) != browse_required) {
      vabc_post(&dbc->errors, dbc, 0, nullptr, "01S00", "Invalid connection string attribute");
      return SQL_ERROR;
    }
    const std::string joined = vabc_generate(&string) + (dbc->browse_text != nullptr ? dbc->browse_text : "");
    char* grown = strdup(joined.c_str());
    if (grown == nullptr) {
      vabc_post(&dbc->errors, dbc, 0, nullptr, "HY001", "Memory allocation error");
      return SQL_ERROR;
    }
    std::free(dbc->browse_text);
    dbc->browse_text = grown;
  }

  // Everything given so far.
  con_str all;
  init_con_str(&all);
  // No text is kept when the first call already had its server keys; its input is then all there
  // is.
  const char* given = dbc->browse_text != nullptr ? dbc->browse_text : input.c_str();
  if (parse_connection_string(&all, memory.get(), given, SQL_NTS, CON_STR_NO_DEFAULT_DSN) != 0) {
    vabc_post(&dbc->errors, dbc, 0, nullptr, "HY001", "Memory allocation error");
    return SQL_ERROR;
  }
  // A second call that already names its TARGETDSN needs no list and goes on to the final connect.
  if (dbc->browse_state == 1 && (bits & VABC_KEY_TARGETDSN) == 0) {
    retrieve_vab_flags(memory.get(), dbc);
    const SQLRETURN rc = connect_to_server(dbc, &all);
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) {
      dbc->browse_state = 0;
      return rc;
    }
    return offer_data_sources(dbc, out, size, length);
  }

  // Whatever happens from here on, the browse is over.
  dbc->browse_state = 0;
  const char* target = value_of(&all, "TARGETDSN");
  if (target[0] == '\0') {
    // A connection needs its target: said, not guessed.
    vabc_post(&dbc->errors, dbc, 0, nullptr, "HY000", "general error: Missing attribute(s): %s", "TARGETDSN");
    return SQL_ERROR;
  }
  con_str remote;
  init_con_str(&remote);
  const char* user = value_of(&all, "TARGETUSER");
  const char* password = value_of(&all, "TARGETAUTH");
  bool failed = append_pair(&remote, "DSN", target, memory.get()) != 0;
  // The credentials go as a pair or not at all: a user without a password is left out.
  if (user[0] != '\0' && password[0] != '\0') {
    failed = failed || append_pair(&remote, "UID", user, memory.get()) != 0;
    failed = failed || append_pair(&remote, "PWD", password, memory.get()) != 0;
  }
  if (failed) {
    vabc_post(&dbc->errors, dbc, 206, nullptr, "HY001", "Memory allocation error");
    return SQL_ERROR;
  }
  const std::string sent = vabc_generate(&remote);
  // After the list of data sources the link is already open. It is missing when the browse came
  // here without that step.
  if (dbc->rpc_link == nullptr) {
    const SQLRETURN rc = connect_to_server(dbc, &all);
    if (rc != SQL_SUCCESS) return rc;
  }
  SQLRETURN rc = static_cast<SQLRETURN>(
      sql_driver_connect_scrambled(dbc, sent, size, out != nullptr, SQL_DRIVER_NOPROMPT));
  if (SQL_SUCCEEDED(rc)) {
    // The application learns the target string, its own credentials in it.
    if (length != nullptr) *length = static_cast<SQLSMALLINT>(sent.size() + 1);
    if (out != nullptr && sent.size() + 1 >= static_cast<size_t>(size)) {
      vabc_put_text(sent.c_str(), out, size);
      vabc_post(&dbc->errors, dbc, 4, nullptr, "01004", "String data, right truncated");
      rc = SQL_SUCCESS_WITH_INFO;
    } else if (out != nullptr) {
      std::memcpy(out, sent.c_str(), sent.size() + 1);
    }
    // Keeps the local data source's name on the connection, cut to the field's size if need be.
    if (const char* dsn = get_attribute_value(&all, "DSN")) {
      std::snprintf(dbc->dsn_name, sizeof dbc->dsn_name, "%s", dsn);
    }
  } else if (!vabc_exchange_failed(&dbc->errors, dbc, rc)) {
    retrieve_server_diags(dbc, SQL_HANDLE_DBC, dbc, SQL_HANDLE_DBC, dbc->remote_dbc);
  }
  return rc;
}

}  // namespace

VABC_API SQLRETURN SQL_API SQLBrowseConnect(SQLHDBC ConnectionHandle, SQLCHAR* InConnectionString,
                                            SQLSMALLINT StringLength1, SQLCHAR* OutConnectionString,
                                            SQLSMALLINT BufferLength, SQLSMALLINT* StringLength2Ptr) {
  log_init("vevivuvizir.oze", "odbc.ini", 0);
  VABC_TRACE(VABLOG_ENTRY, "SQLBrowseConnect(%p,%p,%d,%p,%d,%p)\n", ConnectionHandle,
             static_cast<void*>(InConnectionString), StringLength1, static_cast<void*>(OutConnectionString),
             BufferLength, static_cast<void*>(StringLength2Ptr));
  // Checked before the handle is cast and used, as there is no error list to post on for an
  // invalid one.
  if (vabc_chk_handle(VABC_LIST_DBC, ConnectionHandle) != 0) {
    VABC_TRACE(VABLOG_EXIT, "-SQLBrowseConnect()=SQL_INVALID_HANDLE\n");
    return SQL_INVALID_HANDLE;
  }
  auto* dbc = static_cast<vabc_dbc*>(ConnectionHandle);
  clear_error_list(&dbc->errors);
  const SQLRETURN rc =
      browse(dbc, InConnectionString, StringLength1, OutConnectionString, BufferLength, StringLength2Ptr);
  // Any error ends the browse, so that the next call counts as a first one.
  if (rc == SQL_ERROR || rc == SQL_INVALID_HANDLE) dbc->browse_state = 0;
  VABC_TRACE(VABLOG_EXIT, "-SQLBrowseConnect()=%d\n", rc);
  return rc;
}
