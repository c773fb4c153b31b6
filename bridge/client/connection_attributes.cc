// Connection attributes of the client. Set before connecting they are kept
// (the connection set-up replays them); set while connected they are sent at
// once and kept too. A read asks the server when connected and answers from
// the kept copy otherwise. SQL_ATTR_TRACE and SQL_ATTR_TRACEFILE are the
// client's own, process-wide, and never reach the server.
#include <cstdlib>
#include <cstring>

#include "bridge/client/vabc.h"
#include "bridge/client/vabc_connect.h"
#include "bridge/client/vabc_stubs.h"
#include "bridge/common/vab_ini.h"

namespace {

// The kind decides how a value is read and which remote procedure carries it. An integer sits in
// the pointer argument itself, strings and binary values are bytes behind it, and a pointer is
// passed on as an opaque handle. Set and get both branch on it.
enum class Kind { integer, string, pointer, binary };
// Value tests made before anything is sent or kept, so a value refused by one of them changes
// neither the server nor the kept copy. read_only refuses whatever the value is.
enum class Check { none, zero_or_one, cursors, not_empty, read_only };
// Tested when setting, against whether the connection has an RPC link. Reads do not look at it and
// go by local_read.
enum class When { any_time, connected_only, before_connect };

// Holds the handling of one known attribute as data, so that set and get need no case for each. An
// attribute without a row is not an error: it is taken as a statement option or as
// driver-specific.
struct Rule {
  SQLINTEGER attribute;
  Kind kind;
  Check check;
  When when;
  int32_t cache_bit;  // 0: not kept in the connection
  bool local_read;    // answered from the kept value while not connected
};

// A new row has obligations elsewhere. With a cache_bit it needs a field in integer_slot or
// string_slot, or set_attribute marks it as kept without storing anything. With local_read, unless
// it is process-wide, it needs an integer_slot field, because the unconnected read takes its
// answer from there.
constexpr Rule kRules[] = {
    {SQL_ATTR_ASYNC_ENABLE, Kind::integer, Check::zero_or_one, When::any_time, VABC_ATTR_ASYNC_ENABLE, true},
    {SQL_ATTR_ACCESS_MODE, Kind::integer, Check::zero_or_one, When::any_time, VABC_ATTR_ACCESS_MODE, true},
    {SQL_ATTR_AUTOCOMMIT, Kind::integer, Check::zero_or_one, When::any_time, VABC_ATTR_AUTOCOMMIT, true},
    {SQL_ATTR_LOGIN_TIMEOUT, Kind::integer, Check::none, When::any_time, VABC_ATTR_LOGIN_TIMEOUT, true},
    {SQL_ATTR_TRACE, Kind::integer, Check::zero_or_one, When::any_time, 0, true},
    {SQL_ATTR_TRACEFILE, Kind::string, Check::not_empty, When::any_time, 0, true},
    {SQL_ATTR_TRANSLATE_LIB, Kind::string, Check::not_empty, When::connected_only, VABC_ATTR_TRANSLATE_LIB, false},
    {SQL_ATTR_TRANSLATE_OPTION, Kind::integer, Check::none, When::connected_only, VABC_ATTR_TRANSLATE_OPTION, false},
    {SQL_ATTR_TXN_ISOLATION, Kind::integer, Check::none, When::connected_only, VABC_ATTR_TXN_ISOLATION, false},
    {SQL_ATTR_CURRENT_CATALOG, Kind::string, Check::none, When::any_time, VABC_ATTR_CURRENT_CATALOG, false},
    {SQL_ATTR_ODBC_CURSORS, Kind::integer, Check::cursors, When::before_connect, VABC_ATTR_ODBC_CURSORS, true},
    {SQL_ATTR_QUIET_MODE, Kind::pointer, Check::none, When::any_time, VABC_ATTR_QUIET_MODE, false},
    {SQL_ATTR_PACKET_SIZE, Kind::integer, Check::none, When::any_time, VABC_ATTR_PACKET_SIZE, true},
    {SQL_ATTR_CONNECTION_TIMEOUT, Kind::integer, Check::none, When::any_time, VABC_ATTR_CONNECTION_TIMEOUT, true},
    {SQL_ATTR_AUTO_IPD, Kind::integer, Check::read_only, When::any_time, 0, false},
    {SQL_ATTR_METADATA_ID, Kind::integer, Check::zero_or_one, When::any_time, VABC_ATTR_METADATA_ID, false},
};

// The first match wins, so an attribute should have a single row. NULL sends the caller on to the
// statement option and driver-specific rules.
const Rule* find_rule(SQLINTEGER attribute) {
  for (const Rule& r : kRules) {
    if (r.attribute == attribute) return &r;
  }
  return nullptr;
}

// ODBC 2 statement options set on a connection: integers copied into every
// statement (4 is also the connection's SQL_ATTR_ASYNC_ENABLE).
bool is_statement_option(SQLINTEGER attribute) {
  // This is the range 0 to 12 without 4, which has its own row in kRules and is therefore kept in
  // the connection record.
  return attribute >= SQL_QUERY_TIMEOUT && attribute <= SQL_USE_BOOKMARKS &&
         attribute != SQL_ASYNC_ENABLE;
}

// These two can be set without a connection handle, and they skip the exchange with the server
// even when the handle given is connected.
bool is_process_wide(SQLINTEGER attribute) {
  return attribute == SQL_ATTR_TRACE || attribute == SQL_ATTR_TRACEFILE;
}

// The integer slot of an attribute in the connection record; NULL for the
// string, pointer and process-wide ones.
int32_t* integer_slot(vabc_dbc* dbc, SQLINTEGER attribute) {
  switch (attribute) {
    case SQL_ATTR_ACCESS_MODE: return &dbc->access_mode;
    case SQL_ATTR_ASYNC_ENABLE: return &dbc->async_enable;
    case SQL_ATTR_AUTOCOMMIT: return &dbc->autocommit;
    case SQL_ATTR_AUTO_IPD: return &dbc->auto_ipd;
    case SQL_ATTR_CONNECTION_TIMEOUT: return &dbc->connection_timeout;
    case SQL_ATTR_LOGIN_TIMEOUT: return &dbc->login_timeout;
    case SQL_ATTR_METADATA_ID: return &dbc->metadata_id;
    case SQL_ATTR_ODBC_CURSORS: return &dbc->odbc_cursors;
    case SQL_ATTR_PACKET_SIZE: return &dbc->packet_size;
    case SQL_ATTR_TRANSLATE_OPTION: return &dbc->translate_option;
    case SQL_ATTR_TXN_ISOLATION: return &dbc->txn_isolation;
    default: return nullptr;
  }
}

// The slot owns a malloc'd text. Whoever replaces it makes the new copy first and then frees the
// old one.
char** string_slot(vabc_dbc* dbc, SQLINTEGER attribute) {
  if (attribute == SQL_ATTR_CURRENT_CATALOG) return &dbc->current_catalog;
  if (attribute == SQL_ATTR_TRANSLATE_LIB) return &dbc->translate_lib;
  return nullptr;
}

// A copy of a text given with its length (SQL_NTS: up to its NUL).
char* copy_text(const char* value, SQLINTEGER length) {
  // Callers refuse negative lengths other than SQL_NTS beforehand, since one cast to size_t would
  // become a huge count. A length of 0 gives an empty string and not NULL, so NULL can mean that
  // memory ran out.
  const size_t n = length == SQL_NTS ? std::strlen(value) : static_cast<size_t>(length);
  auto* copy = static_cast<char*>(std::malloc(n + 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, value, n);
  // With an explicit length the source may have no NUL: "abcdef" with length 3 is kept as "abc"
  // and ended here.
  copy[n] = '\0';
  return copy;
}

// Bundles the arguments of one set request, so that each refusal posts to the same error list and
// connection.
struct SetCall {
  vabc_dbc* dbc;        // NULL for a process-wide attribute set without a handle
  error_list* errors;   // NULL then too: refusals carry no diagnostic
  SQLINTEGER attribute;
  SQLPOINTER value;
  SQLINTEGER length;

  // Returns SQL_ERROR so that a caller can post and leave in one statement. The text goes through
  // "%s", so a percent sign in it would not be read as a format.
  SQLRETURN refuse(int32_t native, const char* sqlstate, const char* text) const {
    vabc_post(errors, dbc, native, nullptr, sqlstate, "%s", text);
    return SQL_ERROR;
  }
};

// Works in a fixed order: settle the kind and check the value, check the connection state, send,
// keep, then apply side effects. The checks come first because a value already sent cannot be
// taken back here.
SQLRETURN set_attribute(const SetCall& c) {
  const Rule* rule = find_rule(c.attribute);
  // The full pointer width is tested before the value is narrowed to 32 bits. On a 64-bit build
  // 0x100000001 is therefore refused by zero_or_one instead of passing as 1.
  const intptr_t v = reinterpret_cast<intptr_t>(c.value);
  Kind kind = Kind::integer;
  SQLINTEGER binary_length = 0;
  if (rule != nullptr) {
    kind = rule->kind;
    if (rule->check == Check::read_only) return c.refuse(0, "HY092", "Option type out of range");
    if (rule->check == Check::zero_or_one && v != 0 && v != 1) {
      return c.refuse(0, "HY024", "Invalid attribute value");
    }
    if (rule->check == Check::cursors && (v < 0 || v > 2)) {
      return c.refuse(0, "HY024", "Invalid attribute value");
    }
  } else if (!is_statement_option(c.attribute)) {
    // Driver-specific: the length says what the value is.
    if (c.length == SQL_IS_UINTEGER) {
      // SQL_IS_UINTEGER is itself negative, so it has to be recognised before the tests that treat
      // the length as a byte count or an encoded binary length.
      kind = Kind::integer;
    } else if (c.length == SQL_IS_POINTER) {
      return c.refuse(23, "HY000",
                      "General error: Driver specific SQL_POINTER valuenot supported (SetConnectAttr)");
    } else if (c.length == SQL_NTS || c.length >= 0) {
      kind = Kind::string;
    } else if (c.length <= SQL_LEN_BINARY_ATTR_OFFSET) {
      kind = Kind::binary;
      // Undoes SQL_LEN_BINARY_ATTR(n), which is -100 - n: 16 bytes arrive as -116, and -100 -
      // (-116) gives 16 again. Exactly -100 means zero bytes.
      binary_length = SQL_LEN_BINARY_ATTR_OFFSET - c.length;
    } else {
      return c.refuse(21, "HY000", "General error: Invalid binary length (SetConnectAttr)");
    }
  }

  if (kind == Kind::string || kind == Kind::binary) {
    if (c.value == nullptr) return c.refuse(0, "HY009", "Invalid use of null pointer");
    // This concerns strings from kRules, whose kind does not depend on the length. Driver-specific
    // strings got their kind by having SQL_NTS or a length of at least 0.
    if (kind == Kind::string && c.length < 0 && c.length != SQL_NTS) {
      return c.refuse(0, "HY090", "Invalid string or buffer length");
    }
    // An empty text can come as length 0 or as SQL_NTS with a leading NUL, and both are refused.
    // The current catalog has no such check, so an empty name passes for it.
    if (rule != nullptr && rule->check == Check::not_empty &&
        (c.length == 0 || (c.length == SQL_NTS && *static_cast<const char*>(c.value) == '\0'))) {
      return c.refuse(0, "HY024", "Invalid attribute value");
    }
  }

  vabc_dbc* dbc = c.dbc;
  // A non-null link is what counts as connected throughout this code. Without a handle there is no
  // link, and the process-wide attributes go on to their own handling below.
  RPCHandle* link = dbc != nullptr ? dbc->rpc_link : nullptr;
  if (rule != nullptr && rule->when == When::connected_only && link == nullptr) {
    return c.refuse(0, "08003", "Connection does not exist");
  }
  if (rule != nullptr && rule->when == When::before_connect && link != nullptr) {
    return c.refuse(0, "08002", "Connection name in use");
  }

  SQLRETURN rc = SQL_SUCCESS;
  // Statement options and driver-specific attributes are sent here as well. Without a link the
  // driver-specific ones leave no trace, as they have no row and so no place to be kept.
  if (link != nullptr && !is_process_wide(c.attribute)) {
    int sent = SQL_SUCCESS;
    if (kind == Kind::string) {
      // SQL_NTS as the length sends the text with its NUL.
      sent = sql_set_connect_attr_strbin(link, dbc->remote_dbc, c.attribute, c.length, c.value, c.length);
    } else if (kind == Kind::binary) {
      // The decoded byte count says how much to send, while the original encoded length goes along
      // as the last argument.
      sent = sql_set_connect_attr_strbin(link, dbc->remote_dbc, c.attribute, binary_length, c.value,
                                         c.length);
    } else if (kind == Kind::pointer) {
      sent = sql_set_connect_attr_ptr(link, dbc->remote_dbc, c.attribute,
                                      static_cast<uint32_t>(reinterpret_cast<uintptr_t>(c.value)),
                                      c.length);
    } else {
      sent = sql_set_connect_attr_long(link, dbc->remote_dbc, c.attribute, static_cast<int32_t>(v),
                                       c.length);
    }
    // The server's result becomes the result of the call, but it does not stop the steps below.
    // Running out of memory there still turns it into SQL_ERROR.
    rc = static_cast<SQLRETURN>(sent);
    vabc_exchange_failed(c.errors, dbc, sent);
  }

  // Kept whether or not the server took it.
  if (c.attribute == SQL_ATTR_TRACEFILE) {
    // The copy is made before the old name is freed, so a failed allocation leaves the previous
    // trace file name in force. A trace already running is not moved here; trace_on compares the
    // names when tracing is next set on.
    char* copy = copy_text(static_cast<const char*>(c.value), c.length);
    if (copy == nullptr) return c.refuse(0, "HY001", "Memory allocation error");
    std::free(gbl_AttrTraceFile);
    gbl_AttrTraceFile = copy;
  } else if (dbc != nullptr && rule != nullptr && rule->cache_bit != 0) {
    // At most one of the two slot functions knows an attribute, so the order of the tests does not
    // matter. The quiet mode handle has neither slot and is stored at full pointer width.
    if (char** text = string_slot(dbc, c.attribute)) {
      char* copy = copy_text(static_cast<const char*>(c.value), c.length);
      if (copy == nullptr) return c.refuse(0, "HY001", "Memory allocation error");
      std::free(*text);
      *text = copy;
    } else if (int32_t* slot = integer_slot(dbc, c.attribute)) {
      *slot = static_cast<int32_t>(v);
    } else if (c.attribute == SQL_ATTR_QUIET_MODE) {
      dbc->quiet_mode = c.value;
    }
    // The bit tells a kept value from a field that was never set: autocommit set to 0 and an
    // untouched 0 differ by it alone. It is set after the store, so a failed copy does not mark a
    // new value.
    dbc->cached_attributes |= rule->cache_bit;
  }

  if (rule == nullptr && is_statement_option(c.attribute)) {
    // Done whether or not a link exists and whatever the server answered, so the local statements
    // follow the application's value.
    vab_setoption_allstmts(dbc, static_cast<SQLUSMALLINT>(c.attribute), static_cast<SQLULEN>(v));
  }
  if (c.attribute == SQL_ATTR_TRACE) {
    // Stored before tracing is switched, so a later read gives the requested value even if
    // trace_on fails.
    gbl_AttrTrace = static_cast<int32_t>(v);
    if (v == SQL_OPT_TRACE_OFF) {
      // The level goes to 0 before the log is closed. Otherwise the exit line traced by the caller
      // would open the log again.
      vablog = 0;
      log_close();
    } else {
      // The trace attribute is never sent, so rc was still SQL_SUCCESS and no server result is
      // lost. dbc may be NULL, which trace_on allows for.
      rc = trace_on(dbc);
    }
  }
  return rc;
}

// Needs a connected dbc. A NULL value still asks the server, which refreshes the kept copy of an
// integer attribute without giving the number to the caller.
SQLRETURN get_from_server(vabc_dbc* dbc, SQLINTEGER attribute, SQLPOINTER value,
                          SQLINTEGER buffer_length, SQLINTEGER* string_length) {
  const Rule* rule = find_rule(attribute);
  Kind kind = Kind::integer;
  if (rule != nullptr) {
    kind = rule->kind;
  } else if (attribute != SQL_ATTR_CONNECTION_DEAD && !is_statement_option(attribute)) {
    // The connection-dead attribute has no row and is excluded above, so that it stays an integer.
    // Otherwise a buffer length of 0, quite usual for an integer read, would turn it into a
    // string.
    if (buffer_length == SQL_IS_UINTEGER) {
      kind = Kind::integer;
    } else if (buffer_length == SQL_IS_POINTER) {
      kind = Kind::pointer;
    } else if (buffer_length <= SQL_LEN_BINARY_ATTR_OFFSET) {
      kind = Kind::binary;
    } else {
      kind = Kind::string;
    }
  }
  RPCHandle* link = dbc->rpc_link;
  int rc = SQL_SUCCESS;
  int32_t number = 0;
  if (kind == Kind::integer) {
    rc = sql_get_connect_attr_integer(link, dbc->remote_dbc, attribute, &number);
    if ((rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) && value != nullptr) {
      *static_cast<SQLUINTEGER*>(value) = static_cast<SQLUINTEGER>(number);
    }
  } else if (kind == Kind::pointer) {
    // The handle travels as 32 bits and is widened through uintptr_t to the size of the caller's
    // pointer.
    uint32_t handle = 0;
    rc = sql_get_connect_attr_handle(link, dbc->remote_dbc, attribute, &handle);
    if ((rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) && value != nullptr) {
      *static_cast<SQLPOINTER*>(value) = reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(handle));
    }
  } else {
    // Catches negative lengths that are no known marker, such as -50, as well as markers of
    // another kind given for a string attribute.
    if (kind == Kind::string && buffer_length < 0 && buffer_length != SQL_NTS) {
      vabc_post(&dbc->errors, dbc, 0, nullptr, "HY090", "Invalid string or buffer length");
      return SQL_ERROR;
    }
    // A binary buffer of 16 bytes comes as -116 and gives 16. For a string, SQL_NTS says nothing
    // about the room, so the capacity is 0 and no text is expected back.
    int32_t capacity = kind == Kind::binary ? SQL_LEN_BINARY_ATTR_OFFSET - buffer_length
                                            : (buffer_length > 0 ? buffer_length : 0);
    // Without a buffer the length can still be asked for: capacity 0 goes to the server and
    // received_length is reported below.
    if (value == nullptr) capacity = 0;
    int32_t received_length = 0;
    rc = kind == Kind::binary
             ? sql_get_connect_attr_binary(link, dbc->remote_dbc, attribute, &capacity, value,
                                           buffer_length, &received_length)
             : sql_get_connect_attr_string(link, dbc->remote_dbc, attribute, &capacity, value,
                                           buffer_length, &received_length);
    if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
      if (string_length != nullptr) *string_length = received_length;
      // The server's bytes need not end in a NUL: never read past them.
      char** text = string_slot(dbc, attribute);
      // capacity was passed by address, so its value after the call limits the scan. The kept text
      // is what the buffer received, which can be shorter than received_length.
      if (text != nullptr && value != nullptr && capacity > 0) {
        char* copy = copy_text(static_cast<const char*>(value),
                               static_cast<SQLINTEGER>(strnlen(static_cast<const char*>(value),
                                                               static_cast<size_t>(capacity))));
        // A failed copy is not reported: the caller already has the answer, and the older kept
        // text stays.
        if (copy != nullptr) {
          std::free(*text);
          *text = copy;
        }
      }
    }
  }
  vabc_exchange_failed(&dbc->errors, dbc, rc);
  if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
    // Brings the kept value in line with the server, so that reads after a disconnect start from
    // the last known one. cached_attributes is left alone, since the application did not set this
    // value.
    if (int32_t* slot = integer_slot(dbc, attribute); slot != nullptr && kind == Kind::integer) {
      *slot = number;
    }
  } else if (attribute == SQL_ATTR_CONNECTION_DEAD) {
    // The failure is only logged here. The caller gets the failing return code, not a value saying
    // that the connection is dead.
    VABC_TRACE(VABLOG_CONNECT, "\t**SQL_ATTR_CONNECTION_DEAD failed**\n");
    VABC_TRACE(VABLOG_CONNECT, "\t**Server timed out connection?**\n");
  }
  return static_cast<SQLRETURN>(rc);
}

}  // namespace

// Finds a trace file name, points the log at it and then turns on all trace levels. A name already
// held, for instance from SQL_ATTR_TRACEFILE, wins over the TraceFile setting and spares the
// registry lookup.
extern "C" SQLRETURN trace_on(vabc_dbc* dbc) {
  if (gbl_AttrTraceFile == nullptr) {
    registry* reg = open_registry();
    if (reg == nullptr) return SQL_SUCCESS;
    char path[VAB_LOG_PATH_MAX] = "";
    uint32_t length = 0;
    registry_profile_function profile = dbc != nullptr ? dbc->profile_function : nullptr;
    if (choose_ini_source(reg, profile, path, sizeof path, &length, 0, "odbc") != 0) {
      close_registry(reg);
      return SQL_SUCCESS;
    }
    // An empty path means that no file was chosen, and the registry is then read with the
    // configuration it was opened with.
    if (path[0] != '\0') set_config(reg, path);
    char file[VAB_LOG_PATH_MAX] = "";
    get_profile_string(reg, TW_REGISTRY_SQUARE, "odbc", "TraceFile", "", file, sizeof file);
    close_registry(reg);
    if (file[0] == '\0') {
      // With no file named anywhere, the levels are turned on and the log keeps its present file.
      vablog = 0xFFFFFFFFu;
      return SQL_SUCCESS;
    }
    // The name found is kept for the process. Later calls use it and do not read the setting
    // again.
    gbl_AttrTraceFile = copy_text(file, SQL_NTS);
    if (gbl_AttrTraceFile == nullptr) {
      if (dbc != nullptr) vabc_post(&dbc->errors, dbc, 0, nullptr, "HY001", "Memory allocation error");
      return SQL_ERROR;
    }
  }
  // A log already open goes on to its own file until it is closed: closed
  // here, so that the next line opens the trace file.
  if (std::strcmp(log_file, gbl_AttrTraceFile) != 0) {
    log_close();
    log_set_file(gbl_AttrTraceFile);
  }
  vablog = 0xFFFFFFFFu;
  return SQL_SUCCESS;
}

extern "C" SQLRETURN vab_SQLSetConnectAttr(SQLHDBC handle, SQLINTEGER attribute, SQLPOINTER value,
                                           SQLINTEGER string_length) {
  VABC_TRACE(VABLOG_ENTRY, "SQLSetConnectAttr(%p,%ld,%p,%ld)\n", handle,
             static_cast<long>(attribute), value, static_cast<long>(string_length));
  // A text given with a length need not end in a NUL: only NUL-ended ones
  // are traced.
  const bool text_with_length = (attribute == SQL_ATTR_TRACEFILE || attribute == SQL_ATTR_CURRENT_CATALOG ||
                                 attribute == SQL_ATTR_TRANSLATE_LIB) &&
                                (value == nullptr || string_length != SQL_NTS);
  // Runs before the handle is checked, so refused calls show up in the log too.
  if ((vablog & VABLOG_DETAIL) != 0 && !text_with_length) log_connect_attr(attribute, value, 1);
  SetCall call{nullptr, nullptr, attribute, value, string_length};
  // A process-wide attribute may come without a handle, but a handle that is given must be valid.
  // With none, call.errors stays NULL and no old diagnostics are cleared.
  if (handle != nullptr || !is_process_wide(attribute)) {
    if (vabc_chk_handle(VABC_LIST_DBC, handle) != 0) {
      VABC_TRACE(VABLOG_EXIT, "-SQLSetConnectAttr()=SQL_INVALID_HANDLE\n");
      return SQL_INVALID_HANDLE;
    }
    call.dbc = static_cast<vabc_dbc*>(handle);
    call.errors = &call.dbc->errors;
    // Diagnostics belong to the latest call on the handle, so the old ones go before set_attribute
    // can post new ones.
    clear_error_list(call.errors);
  }
  const SQLRETURN rc = set_attribute(call);
  VABC_TRACE(VABLOG_EXIT, "-SQLSetConnectAttr()=%d\n", rc);
  return rc;
}

extern "C" SQLRETURN vab_SQLGetConnectAttr(SQLHDBC handle, SQLINTEGER attribute, SQLPOINTER value,
                                           SQLINTEGER buffer_length, SQLINTEGER* string_length) {
  VABC_TRACE(VABLOG_ENTRY, "SQLGetConnectAttr(%p,%ld,%p,%ld,%p)\n", handle,
             static_cast<long>(attribute), value, static_cast<long>(buffer_length),
             static_cast<void*>(string_length));
  SQLRETURN rc = SQL_SUCCESS;
  // The two trace attributes are answered before the handle check, so they can be read with a NULL
  // handle.
  if (attribute == SQL_ATTR_TRACE) {
    if (value != nullptr) *static_cast<SQLUINTEGER*>(value) = static_cast<SQLUINTEGER>(gbl_AttrTrace);
  } else if (attribute == SQL_ATTR_TRACEFILE) {
    const char* file = gbl_AttrTraceFile != nullptr ? gbl_AttrTraceFile : "";
    // Reports the whole length of the name, without the NUL, even when the caller's buffer is
    // smaller.
    if (string_length != nullptr) *string_length = static_cast<SQLINTEGER>(std::strlen(file));
    vabc_put_text(file, value, buffer_length);
  } else {
    if (vabc_chk_handle(VABC_LIST_DBC, handle) != 0) {
      VABC_TRACE(VABLOG_EXIT, "-SQLGetConnectAttr()=SQL_INVALID_HANDLE\n");
      return SQL_INVALID_HANDLE;
    }
    auto* dbc = static_cast<vabc_dbc*>(handle);
    clear_error_list(&dbc->errors);
    const Rule* rule = find_rule(attribute);
    if (attribute == SQL_ATTR_QUIET_MODE) {
      if (value != nullptr) *static_cast<SQLPOINTER*>(value) = nullptr;
    } else if (dbc->rpc_link != nullptr) {
      rc = get_from_server(dbc, attribute, value, buffer_length, string_length);
    } else if (rule != nullptr && rule->local_read) {
      if (value != nullptr) {
        *static_cast<SQLUINTEGER*>(value) = static_cast<SQLUINTEGER>(*integer_slot(dbc, attribute));
      }
    } else {
      // Reached by attributes without local_read, including ones already kept: a catalog set
      // before connecting cannot be read back until there is a link.
      vabc_post(&dbc->errors, dbc, 0, nullptr, "08003", "Connection does not exist");
      rc = SQL_ERROR;
    }
  }
  VABC_TRACE(VABLOG_EXIT, "-SQLGetConnectAttr()=%d\n", rc);
  if ((vablog & VABLOG_FETCH) != 0 && SQL_SUCCEEDED(rc) && value != nullptr) {
    if (attribute == SQL_ATTR_TRACEFILE || attribute == SQL_ATTR_CURRENT_CATALOG ||
        attribute == SQL_ATTR_TRANSLATE_LIB) {
      if (buffer_length > 0) log_msg("\tValue: %s\n", static_cast<const char*>(value));
    } else if (attribute == SQL_ATTR_QUIET_MODE) {
      log_msg("\tValue: %p\n", *static_cast<SQLPOINTER*>(value));
    } else if (find_rule(attribute) != nullptr) {
      // Limited to attributes with a row, because for the others the type behind value is not
      // known here.
      log_msg("\tValue: 0x%lx\n", static_cast<unsigned long>(*static_cast<SQLUINTEGER*>(value)));
    }
  }
  return rc;
}

// Applies one option to the statements now on the connection's list. Nothing is sent from here;
// set_attribute has already done that when there is a link.
extern "C" void vab_setoption_allstmts(vabc_dbc* dbc, SQLUSMALLINT option, SQLULEN value) {
  if (dbc == nullptr) return;
  const auto v = static_cast<int32_t>(value);
  for (vab_stmt* s = dbc->first_statement; s != nullptr; s = s->next) {
    // Bind type and rowset size live in the row descriptor and not in the statement's own
    // attributes. A statement without one is passed over for these two.
    auto* ard = static_cast<vabc_desc*>(s->ard);
    switch (option) {
      case SQL_QUERY_TIMEOUT: s->attrs.query_timeout = v; break;
      case SQL_MAX_ROWS: s->attrs.max_rows = v; break;
      case SQL_NOSCAN: s->attrs.noscan = v; break;
      case SQL_MAX_LENGTH: s->attrs.max_length = v; break;
      case SQL_BIND_TYPE: if (ard != nullptr) ard->bind_type = v; break;
      case SQL_CURSOR_TYPE: s->attrs.cursor_type = v; break;
      case SQL_CONCURRENCY: s->attrs.concurrency = v; break;
      case SQL_KEYSET_SIZE: s->attrs.keyset_size = v; break;
      // Takes the value at full SQLULEN width, unlike the other options, which are narrowed to 32
      // bits.
      case SQL_ROWSET_SIZE: if (ard != nullptr) ard->rowset_size = value; break;
      case SQL_SIMULATE_CURSOR: s->attrs.simulate_cursor = v; break;
      case SQL_RETRIEVE_DATA: s->attrs.retrieve_data = v; break;
      case SQL_USE_BOOKMARKS: s->attrs.use_bookmarks = v; break;
      default: break;
    }
  }
}

// The exported entry point only forwards. Tracing, the handle check and the clearing of old errors
// happen in the vab_ function.
VABC_API SQLRETURN SQL_API SQLSetConnectAttr(SQLHDBC ConnectionHandle, SQLINTEGER Attribute,
                                             SQLPOINTER Value, SQLINTEGER StringLength) {
  return vab_SQLSetConnectAttr(ConnectionHandle, Attribute, Value, StringLength);
}

VABC_API SQLRETURN SQL_API SQLGetConnectAttr(SQLHDBC ConnectionHandle, SQLINTEGER Attribute,
                                             SQLPOINTER Value, SQLINTEGER BufferLength,
                                             SQLINTEGER* StringLength) {
  return vab_SQLGetConnectAttr(ConnectionHandle, Attribute, Value, BufferLength, StringLength);
}
