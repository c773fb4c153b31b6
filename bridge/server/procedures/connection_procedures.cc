// The procedures of an environment or a connection: environment attributes,
// data sources, connecting with the scrambled connection string (only to a
// data source of the server's own odbc.ini), disconnecting, the driver's
// information, functions and connection attributes, native SQL, the
// client's configuration parameters and the end of a transaction.
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/common/vab_faze.h"
#include "bridge/server/handlers/vabs_procs.h"
#include "bridge/server/procedures/vabs_buffers.h"
#include "bridge/server/vabs.h"
#include "bridge/server/vabs_handles.h"
#include "support/tw_constr.h"

namespace {

using vabs::driver_count;
using vabs::room;

// The keys a client's connection string may carry besides those of the
// "AllowedConnectionKeys" setting: never one that makes the driver manager
// load a library or open or write a file of the client's choosing.
constexpr const char* kAllowedKeys[] = {"DSN", "UID", "PWD"};
// Tested before both the built-in list and the setting, so naming one of these in
// "AllowedConnectionKeys" has no effect.
constexpr const char* kNeverAllowed[] = {"DRIVER", "FILEDSN", "SAVEFILE"};

// Strips spaces and tabs at both ends, so that " DSN " is checked, compared and written back as
// "DSN". A key of blanks alone becomes empty.
std::string trimmed(std::string_view key) {
  while (!key.empty() && (key.front() == ' ' || key.front() == '\t')) key.remove_prefix(1);
  while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.remove_suffix(1);
  return std::string(key);
}

// Sizes are compared first because a string_view need not end in a NUL and strncasecmp alone would
// accept a prefix: "DS" would match "DSN".
bool same_key(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Decides in a fixed order: the forbidden keys, then the built-in ones, then the setting. A key
// that no step recognises is refused.
bool key_allowed(const std::string& key) {
  for (const char* never : kNeverAllowed) {
    if (same_key(key, never)) return false;
  }
  for (const char* allowed : kAllowedKeys) {
    if (same_key(key, allowed)) return true;
  }
  char extra[4096] = "";
  // A setting that cannot be read adds nothing, so the built-in keys remain the whole list.
  if (get_string_from_registry(extra, sizeof extra, "AllowedConnectionKeys") != 0) return false;
  std::string_view list(extra);
  // Walks the setting item by item. With "APP, WSID" the first item is "APP"; the blank after the
  // comma then gives an empty item, which is skipped, and "WSID" is the last.
  while (!list.empty()) {
    const size_t end = list.find_first_of(",; ");
    const std::string_view item = list.substr(0, end);
    // The empty check matters: two separators in a row give an empty item, which would otherwise
    // match an empty key.
    if (!item.empty() && same_key(key, item)) return true;
    // The last item has no separator after it. Without this break, npos + 1 would wrap to 0,
    // nothing would be removed and the loop would not end.
    if (end == std::string_view::npos) break;
    list.remove_prefix(end + 1);
  }
  return false;
}

// A value written so that it can never add a key.
void append_pair_text(std::string& out, const std::string& key, const char* value) {
  if (!out.empty()) out += ';';
  out += key;
  out += '=';
  // Plain values are copied as they are; one holding a semicolon, a brace or an equals sign is put
  // in braces, with each closing brace doubled. The value a;b}c is written as {a;b}}c}, which
  // reads back as a single value.
  if (std::strpbrk(value, ";{}=") == nullptr) {
    out += value;
    return;
  }
  out += '{';
  for (const char* c = value; *c != '\0'; ++c) {
    out += *c;
    if (*c == '}') out += '}';
  }
  out += '}';
}

// Result of the check. When ok is false, refused_key tells the caller why: empty when the string
// could not be processed, "DSN" when no data source was named, otherwise the key that was turned
// down.
struct Checked {
  bool ok = false;
  std::string refused_key;  // the first key refused
  // This can hold the password, so whoever receives the result has to wipe it once it has been
  // used.
  std::string text;         // the string rebuilt from the pairs that were checked
  std::string dsn;
};

// Parses the client's connection string and rebuilds it from its pairs, so
// that the driver manager reads exactly the keys that were checked.
Checked check_connection_string(const std::string& text) {
  Checked c;
  tw_mem_handle* mem = tw_mem_alloc_handle(nullptr);
  if (mem == nullptr) return c;
  con_str pairs;
  init_con_str(&pairs);
  if (parse_connection_string(&pairs, mem, text.c_str(), static_cast<int32_t>(text.size()),
                              CON_STR_NO_DEFAULT_DSN) == 0) {
    c.ok = true;
    for (ListEntry* e = pairs.pairs != nullptr ? ListFirst(pairs.pairs) : nullptr; e != nullptr;
         e = ListNext(e)) {
      const auto* pair = static_cast<const con_str_pair*>(e->data);
      const std::string key = trimmed(pair->key);
      // The first refusal ends the walk. The pairs accepted before it are already in text, which
      // is why the caller wipes text on failure too.
      if (!key_allowed(key)) {
        c.ok = false;
        c.refused_key = key;
        break;
      }
      if (same_key(key, "DSN")) c.dsn = pair->value;
      append_pair_text(c.text, key, pair->value);
    }
    // A string without a data source, or with an empty DSN value, is refused even though its keys
    // were all allowed. "DSN" serves as the marker for this case.
    if (c.ok && c.dsn.empty()) {
      c.ok = false;
      c.refused_key = "DSN";
    }
  }
  // Released once the pairs are done with. The result keeps its own std::string copies, so it does
  // not depend on this memory.
  tw_mem_release_handle(mem);
  return c;
}

// Consulted by the procedures that set attributes. These name a file or library for the server to
// use, or carry a transaction object that means nothing when sent from another process.
bool refused_connect_attribute(SQLINTEGER attribute) {
  switch (attribute) {
    case SQL_ATTR_TRACE:
    case SQL_ATTR_TRACEFILE:
    case SQL_ATTR_TRANSLATE_LIB:
    case SQL_ATTR_ENLIST_IN_DTC:
    case SQL_ATTR_ENLIST_IN_XA:
      return true;
    default:
      return false;
  }
}

// The attributes whose value is a number (the value is never a pointer).
bool integer_connect_attribute(SQLINTEGER attribute) {
  // Keeps numbers and pointers apart: the integer getter and the long setter demand true, the
  // string and binary setter demands false. An attribute sent through the wrong form is refused,
  // so a client's number is not taken for an address.
  switch (attribute) {
    case SQL_ATTR_ASYNC_ENABLE:
    case SQL_ATTR_ACCESS_MODE:
    case SQL_ATTR_AUTOCOMMIT:
    case SQL_ATTR_LOGIN_TIMEOUT:
    case SQL_ATTR_TXN_ISOLATION:
    case SQL_ATTR_TRANSLATE_OPTION:
    case SQL_ATTR_ODBC_CURSORS:
    case SQL_ATTR_PACKET_SIZE:
    case SQL_ATTR_CONNECTION_TIMEOUT:
    case SQL_ATTR_METADATA_ID:
    case SQL_ATTR_AUTO_IPD:
    case SQL_ATTR_CONNECTION_DEAD:
    case SQL_ATTR_ASYNC_DBC_FUNCTIONS_ENABLE:
      return true;
    default:
      // A driver's own attributes: the client says it sends a number.
      return attribute >= SQL_DRIVER_CONN_ATTR_BASE;
  }
}

// Posts the error on the connection's record and hands back the code from vabs_post, so callers
// can return it directly. The cast to long fits the %ld in the message.
SQLRETURN refuse_attribute(connection_t* dbc, SQLINTEGER attribute) {
  return vabs_post(VABS_TYPE_DBC, dbc, "ISO 9075", "HY092", 0,
                   "Invalid attribute/option identifier: attribute %ld is not served",
                   static_cast<long>(attribute));
}

// The server keeps the driver quiet: a client's setting of the quiet mode
// sets it to none.
SQLRETURN set_quiet(connection_t* dbc) {
  return SQLSetConnectAttr(dbc->driver_dbc, SQL_ATTR_QUIET_MODE, nullptr, 0);
}

// Looks the handle up and, by default, empties the error list, so that diagnostics read afterwards
// belong to the current call. The null test comes first because the list lives inside the record.
connection_t* checked_dbc(uint32_t handle, bool clear = true) {
  connection_t* dbc = vabs_dbc_of(handle);
  if (dbc != nullptr && clear) clear_error_list(&dbc->errors);
  return dbc;
}

// An unsigned driver cell on the wire's 32 bits.
bool narrow_unsigned(SQLULEN cell, int32_t* out) {
  // SQLULEN has 64 bits on 64-bit platforms. 4294967295 still fits and travels as the int32_t -1,
  // which has the same bits; 4294967296 is refused and out stays untouched.
  if (cell > UINT32_MAX) return false;
  *out = static_cast<int32_t>(static_cast<uint32_t>(cell));
  return true;
}

// The environment attributes, all numbers: a driver manager's own ones that
// take a text would read the client's number as an address.
bool served_env_attribute(SQLINTEGER attribute) {
  // The list is closed: an attribute not named here is refused by both the setter and the getter
  // before the driver manager sees it.
  return attribute == SQL_ATTR_ODBC_VERSION || attribute == SQL_ATTR_CONNECTION_POOLING ||
         attribute == SQL_ATTR_CP_MATCH || attribute == SQL_ATTR_OUTPUT_NTS;
}

SQLRETURN refuse_env_attribute(vabs_env* env, SQLINTEGER attribute) {
  return vabs_post(VABS_TYPE_ENV, env, "ISO 9075", "HY092", 0,
                   "Invalid attribute/option identifier: attribute %ld is not served",
                   static_cast<long>(attribute));
}

// type says which kind of record the void pointer stands for, so the two must be passed as a
// matching pair.
SQLRETURN out_of_range(int type, void* record) {
  return vabs_post(type, record, "ISO 9075", "22003", 0, "Numeric value out of range");
}

// The driver's own list of data sources is asked first; when it cannot
// answer, the names of the odbc.ini in the server's folder.
std::vector<std::string> own_dsns;
// Tells a list that is being read out from one that was not built or has run out. An empty
// own_dsns alone could not make that distinction.
bool own_dsns_built = false;

// A first direction reads the file anew, and each successful call takes one name off the end, so
// names come in reverse file order. For sections [a] and [b] the calls give b, a, then
// SQL_NO_DATA; a further SQL_FETCH_NEXT is an error until a first direction rebuilds the list.
SQLRETURN find_dsns_from_ini(SQLUSMALLINT direction, std::string* name) {
  const bool first = direction == SQL_FETCH_FIRST || direction == SQL_FETCH_FIRST_USER ||
                     direction == SQL_FETCH_FIRST_SYSTEM;
  if (first) {
    own_dsns.clear();
    own_dsns_built = false;
    // The path is relative, so the file is looked for in the process's current directory. Failure
    // to open it leaves own_dsns_built false, and later SQL_FETCH_NEXT calls fail as well.
    FILE* f = std::fopen("odbc.ini", "r");
    if (f == nullptr) return SQL_ERROR;
    char line[1024];
    while (std::fgets(line, sizeof line, f) != nullptr) {
      const char* word = line + std::strspn(line, " \t");
      const size_t word_length = std::strcspn(word, " \t\r\n");
      // Skips a line whose first word begins or ends with #. The length test guards the index,
      // since an empty line has no last character.
      if (*word == '#' || (word_length > 0 && word[word_length - 1] == '#')) continue;
      // Takes the text between the first opening bracket and the next closing one, so "[Sales]"
      // yields Sales. A line lacking either bracket adds nothing.
      const char* open = std::strchr(line, '[');
      const char* close = open != nullptr ? std::strchr(open + 1, ']') : nullptr;
      if (close != nullptr) own_dsns.emplace_back(open + 1, close);
    }
    std::fclose(f);
    own_dsns_built = true;
  } else if (!own_dsns_built) {
    return SQL_ERROR;
  }
  // Clearing the flag here makes the end of the list be reported once as SQL_NO_DATA.
  if (own_dsns.empty()) {
    own_dsns_built = false;
    return SQL_NO_DATA;
  }
  *name = own_dsns.back();
  own_dsns.pop_back();
  return SQL_SUCCESS;
}

}  // namespace

int16_t s_sql_set_env_attr(uint32_t handle, int32_t attribute, int32_t value) {
  // Connection pooling belongs to the process in ODBC and is set with a null environment. It is
  // therefore handled before the lookup, and the client's handle is not examined.
  if (attribute == SQL_ATTR_CONNECTION_POOLING) {
    const SQLRETURN rc = SQLSetEnvAttr(SQL_NULL_HENV, attribute,
                                       reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(value)), 0);
    VABS_TRACE(VABLOG_EXIT, "-sql_set_env_attr(SQL_ATTR_CONNECTION_POOLING)=%d\n", rc);
    return rc;
  }
  vabs_env* env = vabs_env_of(handle);
  if (env == nullptr) return SQL_INVALID_HANDLE;
  if (!served_env_attribute(attribute)) return refuse_env_attribute(env, attribute);
  const SQLRETURN rc = SQLSetEnvAttr(env->driver_env, attribute,
                                     reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(value)), 0);
  // The version is recorded only after the driver manager has accepted it, so the record does not
  // run ahead of the real environment.
  if (SQL_SUCCEEDED(rc) && attribute == SQL_ATTR_ODBC_VERSION) env->odbc_version = value;
  return rc;
}

int16_t s_sql_get_env_attr_integer(uint32_t handle, int32_t attribute, int32_t* value) {
  vabs_env* env = vabs_env_of(handle);
  if (env == nullptr) return SQL_INVALID_HANDLE;
  if (!served_env_attribute(attribute)) return refuse_env_attribute(env, attribute);
  // Zeroed and of full width, because a driver may fill just 32 bits of it; on a little-endian
  // machine the untouched upper half then leaves the value right.
  SQLULEN cell = 0;
  const SQLRETURN rc = SQLGetEnvAttr(env->driver_env, attribute, &cell, sizeof cell, nullptr);
  if (SQL_SUCCEEDED(rc) && !narrow_unsigned(cell, value)) return SQL_ERROR;
  return rc;
}

int16_t s_sql_data_sources(uint32_t handle, uint16_t direction, int16_t* name_length,
                           int32_t* name_count, char* name, int16_t* description_length,
                           int32_t* description_count, char* description) {
  vabs_env* env = vabs_env_of(handle);
  if (env == nullptr) return SQL_INVALID_HANDLE;
  if (direction != SQL_FETCH_NEXT && direction != SQL_FETCH_FIRST &&
      direction != SQL_FETCH_FIRST_USER && direction != SQL_FETCH_FIRST_SYSTEM) {
    return vabs_post(VABS_TYPE_ENV, env, "ODBC 3.0", "HY103", 0, "Invalid retrieval code");
  }
  if (*name_count < 0 || *description_count < 0) {
    return vabs_post(VABS_TYPE_ENV, env, "ISO 9075", "HY090", 0, "Invalid string or buffer length");
  }
  // SQLDataSources takes its buffer sizes as SQLSMALLINT, so INT16_MAX is given as the limit ahead
  // of the casts below. A buffer without room is passed as null.
  const int32_t name_room = room(INT16_MAX, *name_count, name);
  const int32_t description_room = room(INT16_MAX, *description_count, description);
  SQLRETURN rc = SQLDataSources(env->driver_env, direction,
                                reinterpret_cast<SQLCHAR*>(name_room > 0 ? name : nullptr),
                                static_cast<SQLSMALLINT>(name_room), name_length,
                                reinterpret_cast<SQLCHAR*>(description_room > 0 ? description : nullptr),
                                static_cast<SQLSMALLINT>(description_room), description_length);
  // SQL_NO_DATA is a proper answer, the end of the driver manager's list, and does not lead to
  // odbc.ini. Just the remaining codes do.
  if (SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) return rc;
  std::string own;
  // The file gives names without descriptions, so the description goes back empty, with length 0.
  rc = find_dsns_from_ini(direction, &own);
  *description_length = 0;
  if (description_room > 0) description[0] = '\0';
  if (rc != SQL_SUCCESS) return rc;
  *name_length = vabs::short_length(own.size());
  // name_length already holds the full length of the name, so with a buffer too short for it the
  // client gets the 01004 warning together with the size needed.
  if (name_room > 0 && !vabs::copy_text(own.c_str(), name, name_room)) {
    return vabs_post_warning(VABS_TYPE_ENV, env, "01004", "String data, right truncated");
  }
  return SQL_SUCCESS;
}

// Restores the scrambled string, has check_connection_string rebuild it from allowed keys,
// connects with the rebuilt text, then records the driver's name, its kind and the data source.
// Each copy of the string is wiped as soon as the next step no longer needs it.
int16_t s_sql_driver_connect(uint32_t handle, int32_t length, char* text, int32_t* out_count,
                             char* out, int16_t buffer_length, uint16_t completion) {
  static const char kName[] = "sql_driver_connect";
  VABS_TRACE(VABLOG_ENTRY, "%s(%p,%ld,%p,%p,%p,%d,%u)\n", kName,
             reinterpret_cast<void*>(static_cast<uintptr_t>(handle)), static_cast<long>(length),
             static_cast<void*>(text), static_cast<void*>(out), static_cast<void*>(out_count),
             buffer_length, completion);
  // out_count brings in the size of the client's buffer and takes out the bytes to return, so the
  // room must be worked out before the count is zeroed. Zeroing it here makes the early returns
  // below send no text.
  const int32_t out_room = room(buffer_length, *out_count, out);
  *out_count = 0;
  connection_t* dbc = checked_dbc(handle);
  if (dbc == nullptr) return SQL_INVALID_HANDLE;
  // The back pointers are followed down to the RPC's private data, which holds the flags that
  // select the unscrambling. Each link is checked before it is used, and a broken one is posted on
  // the connection.
  if (vabs_chk_handle(VABS_TYPE_ENV, dbc->env) != 0) {
    return vabs_post(VABS_TYPE_DBC, dbc, "ISO 9075", "HY000", 2,
                     "General error: Internal server error (%s) invalid env backref", kName);
  }
  if (dbc->env->rpc == nullptr) {
    return vabs_post(VABS_TYPE_DBC, dbc, "ISO 9075", "HY000", 2,
                     "General error: Internal server error (%s) invalid rpc backref", kName);
  }
  const auto* nc = static_cast<net_connection_info_t*>(RPCGetPrivatePtr(dbc->env->rpc));
  if (nc == nullptr) {
    return vabs_post(VABS_TYPE_DBC, dbc, "ISO 9075", "HY000", 6,
                     "General error: Failed to get RPC private pointer");
  }
  VABS_TRACE(VABLOG_CONNECT, "\top_flags1: 0x%lu\n", static_cast<unsigned long>(nc->op_flags1));
  // The text ends at the first NUL or at the bytes received.
  std::string plain = vabs::in_text(text, length, -1);
  // The prefix "xx" marks a scrambled string and is not part of it: of "xxabc" the three bytes
  // after the prefix are restored. The size test requires at least one such byte.
  if (plain.size() >= 3 && plain.compare(0, 2, "xx") == 0) {
    std::vector<char> scrambled(plain.begin() + 2, plain.end());
    // The NUL counts in the size given to faze, and assign below reads up to the first NUL in the
    // restored buffer.
    scrambled.push_back('\0');
    faze(scrambled.data(), scrambled.size(),
         (nc->op_flags1 & VABS_USE_FAZE2) != 0 ? VAB_FAZE2_RESTORE : VAB_FAZE_RESTORE);
    plain.assign(scrambled.data());
    // explicit_bzero is used since a compiler may drop a plain memset on memory that is about to
    // be freed.
    explicit_bzero(scrambled.data(), scrambled.size());
  }
  // The received bytes are wiped as well. This has to follow in_text, which made the copy that the
  // rest of the call works on.
  if (text != nullptr && length > 0) explicit_bzero(text, static_cast<size_t>(length));
  Checked checked = check_connection_string(plain);
  explicit_bzero(plain.data(), plain.size());
  if (!checked.ok) {
    explicit_bzero(checked.text.data(), checked.text.size());
    if (checked.refused_key.empty()) {
      return vabs_post(VABS_TYPE_DBC, dbc, "ISO 9075", "HY001", 0, "Memory allocation error");
    }
    // The exact comparison is enough: the checker writes this spelling itself when no data source
    // is named, and a DSN key sent by the client is always allowed.
    if (checked.refused_key == "DSN") {
      return vabs_post(VABS_TYPE_DBC, dbc, "ISO 9075", "IM002", 0,
                       "Data source name not found: the connection string must name a data "
                       "source of the server");
    }
    return vabs_post(VABS_TYPE_DBC, dbc, "ISO 9075", "HY000", 0,
                     "General error: the connection string key \"%.64s\" is not allowed; a "
                     "client may name a data source of the server only",
                     checked.refused_key.c_str());
  }
  // The flag is tested first so that the masking work is done only when the line is logged.
  // Secrets are masked before the text reaches the log.
  if ((vablog & VABLOG_ENTRY) != 0) {
    log_msg("\t%s(%s)\n", kName, tw::bridge::mask_secrets(checked.text).c_str());
  }
  // The completed string can hold the password: the client learns only its
  // length, and the server keeps it no longer than the call.
  std::vector<char> completed(static_cast<size_t>(out_room > 0 ? out_room : 0) + 1, '\0');
  SQLSMALLINT completed_length = 0;
  // SQL_DRIVER_NOPROMPT and the null window keep the driver from opening a dialog on the server; a
  // string that lacks something the driver needs fails instead.
  const SQLRETURN rc = SQLDriverConnect(
      dbc->driver_dbc, nullptr, reinterpret_cast<SQLCHAR*>(checked.text.data()),
      static_cast<SQLSMALLINT>(checked.text.size()),
      out_room > 0 ? reinterpret_cast<SQLCHAR*>(completed.data()) : nullptr,
      static_cast<SQLSMALLINT>(out_room), &completed_length, SQL_DRIVER_NOPROMPT);
  explicit_bzero(checked.text.data(), checked.text.size());
  if (SQL_SUCCEEDED(rc) && (vablog & VABLOG_CONNECT) != 0 && out_room > 0) {
    log_msg("OutConnectionString:\n%s\n", tw::bridge::mask_secrets(completed.data()).c_str());
  }
  if (SQL_SUCCEEDED(rc) && out_room > 0 && completed_length != 0) {
    *out_count = driver_count(completed_length, completed.data(), out_room);
  }
  explicit_bzero(completed.data(), completed.size());
  // Overwrites the whole reply buffer with filler. The count set above still reflects the
  // completed string, so the client sees how long it was without seeing its text.
  if (out_room > 0) std::memset(out, 'x', static_cast<size_t>(out_room));
  SQLRETURN result = rc;
  // Must come before SQLGetInfo: a further call on the same driver handle discards the diagnostics
  // left by the connect.
  if (rc == SQL_SUCCESS_WITH_INFO) load_sql_diags(VABS_TYPE_DBC, dbc, SQL_HANDLE_DBC, dbc->driver_dbc);
  if (SQL_SUCCEEDED(rc)) {
    SQLSMALLINT n = 0;
    if (!SQL_SUCCEEDED(SQLGetInfo(dbc->driver_dbc, SQL_DRIVER_NAME, dbc->driver_name,
                                  sizeof dbc->driver_name, &n))) {
      // Later steps examine the name, so a driver that does not tell it gets a fixed one and the
      // connection still succeeds.
      std::strcpy(dbc->driver_name, "unknown");
    }
    dbc->driver_name[sizeof dbc->driver_name - 1] = '\0';
    VABS_TRACE(VABLOG_CONNECT, "\tDriver Name: %s\n", dbc->driver_name);
    if (is_sql_server(dbc)) {
      dbc->driver_kind = VABS_DRIVER_SQL_SERVER;
    } else if (is_access_driver(dbc)) {
      dbc->driver_kind = VABS_DRIVER_ACCESS;
    }
    std::snprintf(dbc->dsn, sizeof dbc->dsn, "%.255s", checked.dsn.c_str());
    if (dbc->driver_kind == VABS_DRIVER_ACCESS) {
      uint32_t flags = 0;
      // Flags that cannot be read count as 0, so the multi-threading warning is then given for an
      // Access driver.
      if (get_flags_from_registry(&flags) != 0) flags = 0;
      if ((flags & VABS_FLAG_MULTIPROCESS) == 0) {
        vabs_post(VABS_TYPE_DBC, dbc, "ISO 9075", "HY000", 0,
                  "Warning: You are running VAB Server Multi-threaded to the MS Access ODBC "
                  "driver which is not thread-safe. Switch VAB Server to MultiProcess");
        // Raises the result to SQL_SUCCESS_WITH_INFO so that the client knows to fetch the warning
        // just posted. rc itself keeps the driver's answer.
        result = static_cast<SQLRETURN>(set_return_code(&dbc->errors, SQL_SUCCESS_WITH_INFO));
      }
    }
  }
  VABS_TRACE(VABLOG_EXIT, "-%s()=%d\n", kName, result);
  return result;
}

// Makes no connection: the arguments are ignored and a valid handle gets SQL_ERROR. Connecting
// goes through s_sql_driver_connect, where the keys are checked.
int16_t s_sql_connect(uint32_t handle, int32_t, char*, int32_t, char*, int32_t, char*) {
  if (checked_dbc(handle) == nullptr) return SQL_INVALID_HANDLE;
  VABS_TRACE(VABLOG_EXIT, "-sql_connect()=-1\n");
  return SQL_ERROR;
}

int16_t s_sql_disconnect(uint32_t handle) {
  connection_t* dbc = checked_dbc(handle);
  if (dbc == nullptr) {
    VABS_TRACE(VABLOG_EXIT, "-sql_connect()=SQL_INVALID_HANDLE\n");
    return SQL_INVALID_HANDLE;
  }
  uint32_t flags = 0;
  if (get_flags_from_registry(&flags) != 0) flags = 0;
  // With this flag set, statements are cancelled and dropped in the driver before the disconnect,
  // so that work still running on them does not make it fail.
  if ((flags & VABS_FLAG_FREE_STMTS) != 0) {
    VABS_TRACE(VABLOG_DETAIL, "\tPARAM_FLAGS_FREESTMTS_ON_DISCONNECT\n");
    for (vab_stmt* s = dbc->statements; s != nullptr; s = s->next) {
      if (s->driver_stmt == SQL_NULL_HSTMT) continue;
      VABS_TRACE(VABLOG_DETAIL, "\tCancelling/Freeing stmt=%p\n", static_cast<void*>(s));
      SQLCancel(s->driver_stmt);
      SQLFreeStmt(s->driver_stmt, SQL_DROP);
      // Cleared at once, since the handle is gone after SQL_DROP even if the disconnect below
      // fails and the statement record lives on.
      s->driver_stmt = SQL_NULL_HSTMT;
    }
  }
  SQLRETURN rc = SQLDisconnect(dbc->driver_dbc);
  // The records are cleared only after a successful disconnect; on failure the data source name
  // and the statement list stay as they are.
  if (SQL_SUCCEEDED(rc)) {
    dbc->dsn[0] = '\0';
    VABS_TRACE(VABLOG_DETAIL, "\tClearing statements up\n");
    while (vab_stmt* s = dbc->statements) {
      // The driver manager dropped the driver's statements with the connection.
      s->driver_stmt = SQL_NULL_HSTMT;
      // Each removal takes the head off the list, which is what ends the loop. A non-null answer
      // means the statement was not removed, and without the break the same head would come up
      // again forever.
      if (find_statement_in_list(dbc, s, SQL_NULL_HSTMT, VABS_LIST_REMOVE) != nullptr) {
        rc = vabs_post(VABS_TYPE_STMT, s, "ISO 9075", "HY000", 6,
                       "General error: Failed to remove statement");
        break;
      }
    }
  } else {
    VABS_TRACE(VABLOG_EXIT, "\tDrivers SQLDisconnect failed\n");
  }
  VABS_TRACE(VABLOG_EXIT, "-sql_disconnect()=%d\n", rc);
  return rc;
}

int16_t s_sql_get_connect_attr_integer(uint32_t handle, int32_t attribute, int32_t* value) {
  connection_t* dbc = checked_dbc(handle);
  if (dbc == nullptr) return SQL_INVALID_HANDLE;
  // Only a number fits the cell; a text attribute is read with the string form.
  if (!integer_connect_attribute(attribute)) return refuse_attribute(dbc, attribute);
  SQLULEN cell = 0;
  const SQLRETURN rc = SQLGetConnectAttr(dbc->driver_dbc, attribute, &cell, SQL_IS_UINTEGER, nullptr);
  if (SQL_SUCCEEDED(rc) && !narrow_unsigned(cell, value)) return out_of_range(VABS_TYPE_DBC, dbc);
  return rc;
}

// A pointer-valued attribute: the client learns whether there is one (1)
// or not (0), never its address.
int16_t s_sql_get_connect_attr_handle(uint32_t handle, int32_t attribute, uint32_t* value) {
  connection_t* dbc = checked_dbc(handle);
  if (dbc == nullptr) return SQL_INVALID_HANDLE;
  // The quiet mode is the one attribute served in this form; any other is refused before the
  // driver is asked.
  if (attribute != SQL_ATTR_QUIET_MODE) return refuse_attribute(dbc, attribute);
  SQLPOINTER cell = nullptr;
  const SQLRETURN rc = SQLGetConnectAttr(dbc->driver_dbc, attribute, &cell, 0, nullptr);
  if (SQL_SUCCEEDED(rc)) *value = cell != nullptr ? 1u : 0u;
  return rc;
}

namespace {

// SQLGetConnectAttr of a string or binary value, through a buffer with room
// to spare, so that a driver writing a number into a short buffer stays
// inside the server's memory.
SQLRETURN get_connect_attr_bytes(uint32_t handle, int32_t attribute, int32_t* count, char* buffer,
                                 int32_t buffer_length, int32_t* string_length, bool binary) {
  // The capacity is read from count before count is zeroed, as the field serves both as input size
  // and as output size. A bad handle then returns no bytes.
  const int32_t capacity = room(buffer_length, *count, buffer);
  *count = 0;
  connection_t* dbc = checked_dbc(handle);
  if (dbc == nullptr) return SQL_INVALID_HANDLE;
  SQLINTEGER length = 0;
  const SQLRETURN rc = vabs::call_with_room(buffer, capacity, count, binary, &length, [&](char* room) {
    return SQLGetConnectAttr(dbc->driver_dbc, attribute, room, capacity, &length);
  });
  *string_length = length;
  return rc;
}

}  // namespace

int16_t s_sql_get_connect_attr_string(uint32_t handle, int32_t attribute, int32_t* count,
                                      char* buffer, int32_t buffer_length, int32_t* string_length) {
  return get_connect_attr_bytes(handle, attribute, count, buffer, buffer_length, string_length, false);
}

int16_t s_sql_get_connect_attr_binary(uint32_t handle, int32_t attribute, int32_t* count,
                                      char* buffer, int32_t buffer_length, int32_t* string_length) {
  return get_connect_attr_bytes(handle, attribute, count, buffer, buffer_length, string_length, true);
}

int16_t s_sql_set_connect_attr_strbin(uint32_t handle, int32_t attribute, int32_t received,
                                      char* bytes, int32_t string_length) {
  connection_t* dbc = checked_dbc(handle);
  if (dbc == nullptr) return SQL_INVALID_HANDLE;
  // Tested first because the quiet mode is in neither of the two lists below and would otherwise
  // be sent on with the client's bytes as its value.
  if (attribute == SQL_ATTR_QUIET_MODE) return set_quiet(dbc);
  if (refused_connect_attribute(attribute) || integer_connect_attribute(attribute)) {
    return refuse_attribute(dbc, attribute);
  }
  std::vector<char> value;
  SQLINTEGER length = 0;
  // Builds the server's own copy of the value and the length to pass with it; a false return means
  // the two lengths given cannot be used.
  if (!vabs::attribute_value(bytes, received, string_length, &value, &length)) {
    return vabs_post(VABS_TYPE_DBC, dbc, "ISO 9075", "HY090", 0, "Invalid string or buffer length");
  }
  const SQLRETURN rc = SQLSetConnectAttr(dbc->driver_dbc, attribute, value.data(), length);
  if (SQL_SUCCEEDED(rc) && (vablog & VABLOG_DETAIL) != 0) log_connect_attr(attribute, value.data(), 1);
  return rc;
}

int16_t s_sql_set_connect_attr_long(uint32_t handle, int32_t attribute, int32_t value,
                                    int32_t string_length) {
  connection_t* dbc = checked_dbc(handle);
  if (dbc == nullptr) return SQL_INVALID_HANDLE;
  if (attribute == SQL_ATTR_QUIET_MODE) return set_quiet(dbc);
  if (refused_connect_attribute(attribute) || !integer_connect_attribute(attribute)) {
    return refuse_attribute(dbc, attribute);
  }
  // Going through uint32_t avoids sign extension on 64-bit platforms: -1 is sent as 4294967295,
  // the same 32 bits that s_sql_get_connect_attr_integer can return.
  auto* as_value = reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(static_cast<uint32_t>(value)));
  const SQLRETURN rc = SQLSetConnectAttr(dbc->driver_dbc, attribute, as_value, string_length);
  if (SQL_SUCCEEDED(rc) && (vablog & VABLOG_DETAIL) != 0) log_connect_attr(attribute, as_value, 1);
  return rc;
}

// The value would be taken as an address in the server: refused, except the
// quiet mode, which stays none.
int16_t s_sql_set_connect_attr_ptr(uint32_t handle, int32_t attribute, uint32_t, int32_t) {
  connection_t* dbc = checked_dbc(handle);
  if (dbc == nullptr) return SQL_INVALID_HANDLE;
  if (attribute == SQL_ATTR_QUIET_MODE) return set_quiet(dbc);
  return refuse_attribute(dbc, attribute);
}

int16_t s_sql_set_connect_option_integer(uint32_t handle, uint16_t option, int32_t value) {
  connection_t* dbc = checked_dbc(handle);
  if (dbc == nullptr) return SQL_INVALID_HANDLE;
  if (option == SQL_QUIET_MODE) return set_quiet(dbc);
  // The ODBC 2 statement options (0 to 12) set on a connection are numbers too.
  if (refused_connect_attribute(option) || (option > 12 && !integer_connect_attribute(option))) {
    return refuse_attribute(dbc, option);
  }
  // Widened as unsigned for the same reason as in the long setter: a value of -1 arrives as
  // 4294967295.
  return SQLSetConnectOption(dbc->driver_dbc, option, static_cast<SQLULEN>(static_cast<uint32_t>(value)));
}

namespace {

// SQLGetFunctions: the client's id must be the one of the form it calls, or
// the driver manager would write a whole table into one cell.
SQLRETURN get_functions(uint32_t handle, uint16_t function, SQLUSMALLINT* supported,
                        bool (*accepted)(uint16_t)) {
  connection_t* dbc = checked_dbc(handle);
  if (dbc == nullptr) return SQL_INVALID_HANDLE;
  // The predicate comes from the calling procedure and states which ids match the size of its
  // buffer, so the test has to precede the driver call.
  if (!accepted(function)) {
    return vabs_post(VABS_TYPE_DBC, dbc, "ISO 9075", "HY095", 0, "Function type out of range");
  }
  const SQLRETURN rc = SQLGetFunctions(dbc->driver_dbc, function, supported);
  if (SQL_SUCCEEDED(rc) && (vablog & VABLOG_DETAIL) != 0) log_get_functions(function, supported);
  return rc;
}

}  // namespace

// ODBC writes the ODBC 3 function bitmap here, so supported must have room for
// SQL_API_ODBC3_ALL_FUNCTIONS_SIZE elements.
int16_t s_sql_get_functions_odbc3_all(uint32_t handle, uint16_t function, int16_t* supported) {
  return get_functions(handle, function, reinterpret_cast<SQLUSMALLINT*>(supported),
                       [](uint16_t f) { return f == SQL_API_ODBC3_ALL_FUNCTIONS; });
}

// The older table form: ODBC writes 100 elements, one for each ODBC 2 function id.
int16_t s_sql_get_functions_all(uint32_t handle, uint16_t function, int16_t* supported) {
  return get_functions(handle, function, reinterpret_cast<SQLUSMALLINT*>(supported),
                       [](uint16_t f) { return f == SQL_API_ALL_FUNCTIONS; });
}

int16_t s_sql_get_function(uint32_t handle, uint16_t function, int16_t* supported) {
  SQLUSMALLINT cell = 0;
  const SQLRETURN rc = get_functions(handle, function, &cell, [](uint16_t f) {
    // Both table ids are turned away, as the driver manager would write past the one local cell.
    return f != SQL_API_ALL_FUNCTIONS && f != SQL_API_ODBC3_ALL_FUNCTIONS;
  });
  if (SQL_SUCCEEDED(rc)) *supported = static_cast<int16_t>(cell);
  return rc;
}

int16_t s_sql_get_info_string(uint32_t handle, uint16_t info, int32_t* count, char* buffer,
                              int16_t buffer_length, int16_t* string_length) {
  const int32_t capacity = room(buffer_length, *count, buffer);
  *count = 0;
  connection_t* dbc = checked_dbc(handle);
  if (dbc == nullptr) return SQL_INVALID_HANDLE;
  SQLSMALLINT length = 0;
  const SQLRETURN rc = vabs::call_with_room(buffer, capacity, count, false, &length, [&](char* room) {
    return SQLGetInfo(dbc->driver_dbc, info, room, static_cast<SQLSMALLINT>(capacity), &length);
  });
  // The length is passed on only after success; on failure the client's field is left as it was.
  if (SQL_SUCCEEDED(rc)) *string_length = length;
  return rc;
}

namespace {

// SQLGetInfo of a number, in a cell of the widest width a driver may write.
SQLRETURN get_info_number(uint32_t handle, uint16_t info, SQLULEN* cell, int16_t* string_length,
                          connection_t** dbc) {
  *dbc = checked_dbc(handle);
  // The record is handed back through dbc so that the integer form can post a range error on it.
  // For a bad handle it is null and string_length stays unset.
  if (*dbc == nullptr) return SQL_INVALID_HANDLE;
  SQLSMALLINT length = 0;
  const SQLRETURN rc = SQLGetInfo((*dbc)->driver_dbc, info, cell, sizeof *cell, &length);
  *string_length = length;
  return rc;
}

}  // namespace

int16_t s_sql_get_info_smallint(uint32_t handle, uint16_t info, int16_t* value, int16_t,
                                int16_t* string_length) {
  SQLULEN cell = 0;
  connection_t* dbc = nullptr;
  const SQLRETURN rc = get_info_number(handle, info, &cell, string_length, &dbc);
  if (SQL_SUCCEEDED(rc)) {
    SQLUSMALLINT v = 0;
    // A driver writes a 16-bit answer at the start of the cell. Copying the first two bytes picks
    // it up in either byte order, which narrowing the whole cell would not.
    std::memcpy(&v, &cell, sizeof v);
    *value = static_cast<int16_t>(v);
  }
  return rc;
}

int16_t s_sql_get_info_integer(uint32_t handle, uint16_t info, int32_t* value, int16_t,
                               int16_t* string_length) {
  SQLULEN cell = 0;
  connection_t* dbc = nullptr;
  const SQLRETURN rc = get_info_number(handle, info, &cell, string_length, &dbc);
  // Here the whole cell is read, so a value over 32 bits becomes error 22003 rather than a cut-off
  // number.
  if (SQL_SUCCEEDED(rc) && !narrow_unsigned(cell, value)) return out_of_range(VABS_TYPE_DBC, dbc);
  return rc;
}

int16_t s_sql_native_sql(uint32_t handle, int32_t received, char* text, int32_t* count, char* out,
                         int32_t buffer_length, int32_t* text_length) {
  const int32_t capacity = room(buffer_length, *count, out);
  *count = 0;
  connection_t* dbc = checked_dbc(handle);
  if (dbc == nullptr) return SQL_INVALID_HANDLE;
  std::string sql = vabs::in_text(text, received, -1);
  VABS_TRACE(VABLOG_ENTRY, "sql_native_sql(%p,%ld,%.200s,%p,%p,%ld,%p)\n", static_cast<void*>(dbc),
             static_cast<long>(received), sql.c_str(), static_cast<void*>(out),
             static_cast<void*>(count), static_cast<long>(buffer_length),
             static_cast<void*>(text_length));
  SQLINTEGER length = 0;
  // The statement goes with its explicit size. With no room in the client's buffer a null pointer
  // is passed, and text_length can still report how long the translated text is.
  const SQLRETURN rc = SQLNativeSql(dbc->driver_dbc, reinterpret_cast<SQLCHAR*>(sql.data()),
                                    static_cast<SQLINTEGER>(sql.size()),
                                    reinterpret_cast<SQLCHAR*>(capacity > 0 ? out : nullptr),
                                    capacity, &length);
  *text_length = length;
  if (SQL_SUCCEEDED(rc) && capacity > 0) *count = driver_count(length, out, capacity);
  return rc;
}

int16_t s_set_config_param(uint32_t handle, int32_t parameter, int32_t value, int32_t, char*) {
  // Passing false leaves the errors of the previous call in place, so setting a parameter does not
  // lose diagnostics the client has yet to read.
  connection_t* dbc = checked_dbc(handle, false);
  if (dbc == nullptr) return SQL_INVALID_HANDLE;
  switch (parameter) {
    case 1:
      dbc->block_fetch_size = value;
      VABS_TRACE(VABLOG_DETAIL, "\tCONFIG_PARAM_BLOCK_FETCH_SIZE = %ld\n", static_cast<long>(value));
      return SQL_SUCCESS;
    case 2:
      dbc->max_bookmark_size = value;
      VABS_TRACE(VABLOG_DETAIL, "\tCONFIG_PARAM_MAX_BOOKMARK_SIZE = %ld\n", static_cast<long>(value));
      return SQL_SUCCESS;
    case 4:
      dbc->default_param_size = value;
      VABS_TRACE(VABLOG_DETAIL, "\tCONFIG_PARAM_DEFAULT_PARAM_SIZE = %ld\n", static_cast<long>(value));
      return SQL_SUCCESS;
    // An unknown number is posted as an error and changes no setting. It is printed as unsigned,
    // so -1 appears as 4294967295.
    default:
      return vabs_post(VABS_TYPE_DBC, dbc, "ISO 9075", "HY000", 32,
                       "General error: Unknown Parameter %lu",
                       static_cast<unsigned long>(static_cast<uint32_t>(parameter)));
  }
}

int16_t s_sql_end_tran(int16_t type, uint32_t handle, int16_t completion) {
  // Transactions end on an environment or a connection; another type is rejected before the
  // lookup. With an environment, ODBC applies the completion to all its connections.
  if (type != SQL_HANDLE_ENV && type != SQL_HANDLE_DBC) return SQL_ERROR;
  void* record = vabs_handle_record(type, handle);
  if (record == nullptr) return SQL_INVALID_HANDLE;
  // type is used twice, to find the record and to take the matching driver handle from it, so the
  // server's own handle number does not reach the driver manager.
  return SQLEndTran(type, vabs_driver_handle_of(type, record), completion);
}
