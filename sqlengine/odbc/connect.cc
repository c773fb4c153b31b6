// Connecting and disconnecting: SQLConnect, SQLDriverConnect,
// SQLBrowseConnect and SQLDisconnect. A connect gathers the connection's
// attribute list from the connection string and the data source's section,
// has the storage multiplexer load and connect the storage drivers, and opens
// the connection's schema store.
#include <odbcinst.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sqlengine/multiplexer/schema_store.h"
#include "sqlengine/multiplexer/smx.h"
#include "sqlengine/odbc/entry_lock.h"
#include "sqlengine/odbc/odbc_internal.h"
#include "support/tw_constr.h"
#include "support/tw_registry.h"
#include "support/tw_string.h"
#include "support/tw_trace.h"

namespace tw::odbc {
namespace {

// Size in bytes of the buffer that receives one value read from a data source section.
constexpr int32_t kValueSize = 1024;
// Longest generated connection string. The buffers that hold one are a character larger, 4096, for
// the closing NUL.
constexpr int32_t kOutputMax = 4095;
// Longest accepted data source name: 127 characters pass, 128 are refused.
constexpr int32_t kDsnMax = 127;
// One limit that SQLConnect applies to the user name and the password alike.
constexpr int32_t kUserMax = 122;

// A text argument of SQLConnect: below 1 a NUL-terminated text (null is
// empty), else exactly that many characters, refused past the limit.
bool take_text(const SQLCHAR* text, SQLSMALLINT length, int32_t limit, std::string& out) {
  const char* t = reinterpret_cast<const char*>(text);
  if (t == nullptr) {
    out.clear();
  } else if (length < 1) {
    out = t;
  } else {
    out.assign(t, static_cast<std::size_t>(length));
    out = out.c_str();  // stop at an embedded NUL
  }
  // The limit is tested after the cut at the NUL, so "abc", NUL, "def" passed with length 7 counts
  // as 3 characters.
  return static_cast<int32_t>(out.size()) <= limit;
}

// An input connection string of SQLDriverConnect or SQLBrowseConnect.
bool take_string(const SQLCHAR* text, SQLLEN length, std::string& out) {
  const char* t = reinterpret_cast<const char*>(text);
  if (t == nullptr) {
    out.clear();
    return true;
  }
  // Only SQL_NTS asks for a NUL-terminated read here. Unlike in take_text, a length of 0 means an
  // empty string, and any other negative length is refused.
  if (length == SQL_NTS) {
    out = t;
    return true;
  }
  if (length < 0) return false;
  out.assign(t, static_cast<std::size_t>(length));
  out = out.c_str();
  return true;
}

// Looks the key up in the registry section named after the data source and hands back the fallback
// when the section has no such key.
std::string section_value(engine_connection* c, const char* dsn, const char* key,
                          const char* fallback) {
  char buffer[kValueSize] = {};
  get_profile_string(c->env->registry, TW_REGISTRY_SQUARE, dsn, key, fallback, buffer, sizeof buffer);
  return buffer;
}

// Appends to the connection's list, with storage taken from attribute_pool, so the entry lives
// until reset_attributes replaces that pool. A failed append becomes bad_alloc, which unwinds to
// the guarded call in the entry point.
void add(engine_connection* c, const char* key, const std::string& value) {
  if (append_pair(c->attributes, key, value.c_str(), c->attribute_pool) != 0) throw std::bad_alloc();
}

// Null and text that doesn't start with a number both give 0, which callers treat as no count.
int32_t to_count(const char* text) { return text == nullptr ? 0 : std::atoi(text); }

// Completes the attribute list from the data source's section and returns
// the number of storage targets.
int32_t complete_attributes(engine_connection* c) {
  con_str* a = c->attributes;
  const char* dsn = get_attribute_value(a, "DSN");
  const bool has_driver = get_attribute_value(a, "DRIVER") != nullptr;
  // A copy of the name, used for the section lookups that follow while the list is being extended.
  const std::string dsn_name = dsn != nullptr ? dsn : "";
  const bool from_section = dsn != nullptr;

  // An attribute already in the list wins, then the section's value, then the fallback. Without a
  // DSN there is no section, so the fallback is used directly. With "always" false an empty value
  // is left out of the list instead of being added as an empty attribute.
  auto take = [&](const char* key, const char* fallback, bool always) {
    if (get_attribute_value(a, key) != nullptr) return;
    const std::string v = from_section ? section_value(c, dsn_name.c_str(), key, fallback) : fallback;
    if (always || !v.empty()) add(c, key, v);
  };
  take("Description", "0", true);
  take("cache_path", "", false);
  take("cache_timeout", "", false);
  take("cache_maxrows", "", false);

  int32_t n = 0;
  if (from_section) {
    // The count is looked for under two spellings, each first in the list and then in the section.
    // With only "RDI Count=2" in the section, the first lookup yields "0" and adds nothing, the
    // second yields 2 and adds it as RDICount.
    if (const char* v = get_attribute_value(a, "RDICOUNT")) {
      n = to_count(v);
    } else {
      const std::string v2 = section_value(c, dsn_name.c_str(), "RDICount", "0");
      n = std::atoi(v2.c_str());
      // A zero is not added at this point because the block below adds its own RDICount, and the
      // list would otherwise get two.
      if (n > 0) add(c, "RDICount", v2);
    }
    if (n < 1) {
      if (const char* v = get_attribute_value(a, "RDI COUNT")) {
        add(c, "RDICount", v);
        n = to_count(v);
      } else {
        const std::string v2 = section_value(c, dsn_name.c_str(), "RDI Count", "0");
        add(c, "RDICount", v2);
        n = std::atoi(v2.c_str());
      }
    }
  } else if (has_driver) {
    // With a driver but no DSN, the targets in the string are counted from 1 up to the first gap:
    // RDITarget1 and RDITarget3 without RDITarget2 give a count of 1.
    if (const char* v = get_attribute_value(a, "RDICOUNT")) {
      n = to_count(v);
    } else {
      while (get_attribute_value(a, ("RDITarget" + std::to_string(n + 1)).c_str()) != nullptr) ++n;
      add(c, "RDICount", std::to_string(n));
    }
  }
  // Gives every slot from 1 to n both a target and a driver. Attributes in the list are kept;
  // missing ones come from the section, where slot 1 uses the keys target_string1 and
  // target_driver1. The driver falls back to odbc_rdi, the target to an empty text.
  for (int32_t i = 1; i <= n; ++i) {
    const std::string target = "RDITarget" + std::to_string(i);
    const std::string driver = "RDIDriver" + std::to_string(i);
    if (get_attribute_value(a, target.c_str()) == nullptr) {
      add(c, target.c_str(),
          from_section ? section_value(c, dsn_name.c_str(), ("target_string" + std::to_string(i)).c_str(), "")
                       : "");
    }
    if (get_attribute_value(a, driver.c_str()) == nullptr) {
      add(c, driver.c_str(),
          from_section
              ? section_value(c, dsn_name.c_str(), ("target_driver" + std::to_string(i)).c_str(), "odbc_rdi")
              : "odbc_rdi");
    }
  }

  // The replication file is kept in a field of the connection and isn't added to the list. The
  // field is rewritten on each call, so a name left from an earlier connect is cleared when none
  // is given now.
  std::string replication;
  if (const char* v = get_attribute_value(a, "REPLICATION_FILE")) {
    replication = v;
  } else if (from_section) {
    replication = section_value(c, dsn_name.c_str(), "replication_file", "");
  }
  safe_strcpy(c->replication_file, replication.c_str(), sizeof c->replication_file);
  return n;
}

// Starts a fresh attribute list on a pool of its own.
void reset_attributes(engine_connection* c) {
  // The new pool is obtained before the old one is released, so a failed allocation leaves the
  // previous list and its storage intact.
  tw_mem_handle* fresh = tw_mem_alloc_handle(c->pool);
  if (fresh == nullptr) throw std::bad_alloc();
  if (c->attribute_pool != nullptr) tw_mem_release_handle(c->attribute_pool);
  c->attribute_pool = fresh;
  // The old entries were stored in the pool just released, so the list has to be emptied before
  // anything reads it.
  init_con_str(c->attributes);
}

// Puts the registry's schema_path and a slash before the name, or returns the name alone when no
// path is set. The result sits in a static buffer that the next call overwrites, so callers must
// copy it at once, as driver_connect does.
char* expand_name(registry* reg, const char* name) {
  // Room for two parts of up to 256 characters, the slash and the NUL.
  static char text[2 * 256 + 2];
  char path[256] = {};
  get_default(reg, "schema_path", path, sizeof path);
  if (path[0] == '\0') {
    std::snprintf(text, sizeof text, "%s", name);
  } else {
    std::snprintf(text, sizeof text, "%s/%s", path, name);
  }
  return text;
}

int32_t complete_info(con_str*, int32_t, SQLLEN, bool, engine_connection*) { return SQL_NO_DATA; }

}  // namespace

// Does the work for both SQLConnect and SQLDriverConnect: parse, complete the attributes, connect
// the storage, open the schema, then return the completed string. It can throw bad_alloc, so it
// must run inside guarded. The state is moved only at the end, so the error returns before that
// leave without a kMove.
SQLRETURN driver_connect(engine_connection* c, SQLLEN window, const SQLCHAR* in, SQLLEN in_length,
                         SQLCHAR* out, SQLLEN out_size, SQLSMALLINT* out_length,
                         SQLUSMALLINT completion) {
  SetupErrorHeader(c->errors, 0);
  if (dbc_state_transition(kCheck, c, SQL_API_SQLDRIVERCONNECT, 0) != 0) return SQL_ERROR;
  std::string text;
  if (!take_string(in, in_length, text)) {
    post(c->errors, "HY090", "Invalid string or buffer length");
    return SQL_ERROR;
  }
  // Attributes from an earlier attempt must not leak into this one, so the list is emptied before
  // parsing.
  reset_attributes(c);
  if (parse_connection_string(c->attributes, c->attribute_pool, text.c_str(), SQL_NTS, 0) != 0) {
    throw std::bad_alloc();
  }
  // This points at the connection's own list, so later lookups also see what complete_attributes
  // adds.
  const con_str* a = c->attributes;
  // SAVEFILE is accepted only together with DRIVER or FILEDSN.
  if (get_attribute_value(a, "SAVEFILE") != nullptr && get_attribute_value(a, "DRIVER") == nullptr &&
      get_attribute_value(a, "FILEDSN") == nullptr) {
    post(c->errors, "01S09", "Invalid keyword");
    SetReturnCode(c->errors, SQL_ERROR);
    return SQL_ERROR;
  }
  const int32_t n = complete_attributes(c);
  // A caller without a window gets the connection's quiet_mode window. If that is 0 too, prompting
  // is ruled out whatever completion asks for.
  if (window == 0) window = c->quiet_mode;
  const bool no_prompt = completion == SQL_DRIVER_NOPROMPT || window == 0;
  if (no_prompt) {
    if (n < 1) {
      post_general(c->errors, "Unable to connect due to incomplete information");
      // Without a prompt nothing can supply the missing targets, so a count of 0 ends the attempt
      // before any storage is touched.
      return SQL_ERROR;
    }
  } else if (completion == SQL_DRIVER_PROMPT || n < 1) {
    // Reached when a prompt is demanded, or when one is allowed and no target is known. With a
    // window, another completion mode and at least one target, the connect goes ahead without it.
    return static_cast<SQLRETURN>(complete_info(c->attributes, completion, window, true, c));
  }
  if (const char* dsn = get_attribute_value(a, "DSN")) set_dsn(c->env->registry, dsn);

  SQLRETURN result = SQL_SUCCESS;
  const int32_t rc = SMXConnect(c->smx, c->attributes, reinterpret_cast<void*>(window));
  // 0 is success and 1 is success with information; every other result is a failure.
  if (rc == 3 || (rc != 0 && rc != 1)) {
    SMXDisconnect(c->smx);
    // The general message is posted only when the storage layer left no record, so a more specific
    // diagnostic isn't followed by a vague one.
    if (c->errors->record_count == 0) post_general(c->errors, "Unable to connect to the storage targets");
    SetReturnCode(c->errors, SQL_ERROR);
    return SQL_ERROR;
  }
  if (rc == 1) result = SQL_SUCCESS_WITH_INFO;
  // The schema store opens after the storage is connected, so a failure here has to disconnect the
  // storage again. The key is set to null so that a later disconnect won't try to close it.
  if (initialise_schema(c->env->registry, &c->schema_key) != 0) {
    SMXDisconnect(c->smx);
    c->schema_key = nullptr;
    std::string detail = "Unable to open or create a schema fileset in (";
    detail += expand_name(c->env->registry, "");
    detail += ")";
    post_general(c->errors, detail.c_str());
    return SQL_ERROR;
  }
  if (out != nullptr || out_length != nullptr) {
    // The string is generated at full size first and then copied, which lets truncation be
    // detected against the caller's smaller buffer.
    std::string generated(kOutputMax + 1, '\0');
    generate_connection_string(c->attributes, generated.data(), kOutputMax + 1);
    // Capped at 32767, the largest value an SQLSMALLINT can hold, since the length is reported in
    // that type.
    const int32_t size = out_size > 32767 ? 32767 : static_cast<int32_t>(out_size);
    // A caller may pass only out_length to learn the length. The size is then 0, and the shortfall
    // isn't reported as truncation.
    if (copy_str_buffer(reinterpret_cast<char*>(out), out != nullptr ? size : 0, out_length,
                        generated.c_str()) != 0 && out != nullptr) {
      post(c->errors, "01004", "String data, right truncated");
      result = SQL_SUCCESS_WITH_INFO;
    }
  }
  dbc_state_transition(kMove, c, SQL_API_SQLDRIVERCONNECT, 0);
  if (result == SQL_SUCCESS_WITH_INFO) SetReturnCode(c->errors, SQL_SUCCESS_WITH_INFO);
  return result;
}

namespace {

// Works over repeated calls: each adds what the caller supplied to the connection's list, and
// while PWD, UID or RDI is missing the call returns SQL_NEED_DATA with a string naming the gaps.
// Once all three are present it connects.
SQLRETURN browse_connect(engine_connection* c, const SQLCHAR* in, SQLLEN in_length, SQLCHAR* out,
                         SQLSMALLINT out_size, SQLSMALLINT* out_length) {
  SetupErrorHeader(c->errors, 0);
  if (dbc_state_transition(kCheck, c, SQL_API_SQLBROWSECONNECT, 0) != 0) return SQL_ERROR;
  std::string text;
  if (!take_string(in, in_length, text)) {
    post(c->errors, "HY090", "Invalid string or buffer length");
    return SQL_ERROR;
  }
  // Only the first call of a browse starts from an empty list; later calls build on what earlier
  // ones gathered.
  if (c->state == ENGINE_C2) reset_attributes(c);
  // The input is parsed into a separate list so that only chosen keys are carried over. It shares
  // attribute_pool with the connection's list.
  con_str given;
  init_con_str(&given);
  if (parse_connection_string(&given, c->attribute_pool, text.c_str(), SQL_NTS,
                              CON_STR_NO_DEFAULT_DSN) != 0) {
    throw std::bad_alloc();
  }
  con_str* a = c->attributes;
  // The first call that names a DSN or DRIVER settles it for the whole browse; later ones are
  // ignored. If one string holds both, DSN wins.
  if (get_attribute_value(a, "DSN") == nullptr && get_attribute_value(a, "DRIVER") == nullptr) {
    if (const char* dsn = get_attribute_value(&given, "DSN")) {
      add(c, "DSN", dsn);
    } else if (const char* driver = get_attribute_value(&given, "DRIVER")) {
      add(c, "DRIVER", driver);
    } else {
      return SQL_ERROR;
    }
  }
  // A value given in an earlier call is kept, and a repeated key doesn't replace it.
  for (const char* key : {"RDI", "PWD", "UID"}) {
    const char* v = get_attribute_value(&given, key);
    if (v != nullptr && get_attribute_value(a, key) == nullptr) add(c, key, v);
  }
  SQLSMALLINT running = 0;
  char* buffer = reinterpret_cast<char*>(out);
  const int32_t size = out != nullptr ? out_size : 0;
  if (buffer != nullptr && size > 0) buffer[0] = '\0';
  bool appended = false;
  auto append = [&](const std::string& chunk) {
    cat_str_buffer(buffer, size, &running, chunk.c_str());
    appended = true;
  };
  // With "DSN=x;UID=bob" as the first input, the reply starts with "PWD:Password=?;", skips UID
  // and goes on to the RDI part.
  if (get_attribute_value(a, "PWD") == nullptr) append("PWD:Password=?;");
  if (get_attribute_value(a, "UID") == nullptr) append("UID:UserID=?;");
  if (get_attribute_value(a, "RDI") == nullptr) {
    char count_text[128] = {};
    get_profile_string(c->env->registry, TW_REGISTRY_BRACES, "rdi", "count", "0", count_text,
                       sizeof count_text);
    const int32_t count = std::atoi(count_text);
    // With no configured targets the caller is asked for free text; otherwise it gets a choice,
    // such as "RDI:RDItarget={a,b};" for two entries a and b.
    if (count < 1) {
      append("RDI:RDITarget=?;");
    } else {
      std::string list = "RDI:RDItarget={";
      bool first = true;
      for (int32_t i = 1; i <= count; ++i) {
        char value[128] = {};
        get_profile_string(c->env->registry, TW_REGISTRY_BRACES, "rdi", ("rdi" + std::to_string(i)).c_str(),
                           "", value, sizeof value);
        // Empty entries are skipped. The separator depends on "first" and not on i, so a missing
        // rdi1 doesn't leave a leading comma.
        if (value[0] == '\0') continue;
        if (!first) list += ",";
        list += value;
        first = false;
      }
      append(list + "};");
    }
  }
  if (out_length != nullptr) *out_length = running;
  if (appended) {
    // The last argument tells the transition how the call ended: 1 when more input is needed, -1
    // when the connect failed, 0 when it succeeded.
    dbc_state_transition(kMove, c, SQL_API_SQLBROWSECONNECT, 1);
    return SQL_NEED_DATA;
  }
  complete_attributes(c);
  if (const char* dsn = get_attribute_value(a, "DSN")) set_dsn(c->env->registry, dsn);
  const int32_t rc = SMXConnect(c->smx, a, nullptr);
  if (rc != 0 && rc != 1) {
    SMXDisconnect(c->smx);
    SetReturnCode(c->errors, SQL_ERROR);
    dbc_state_transition(kMove, c, SQL_API_SQLBROWSECONNECT, -1);
    return SQL_ERROR;
  }
  dbc_state_transition(kMove, c, SQL_API_SQLBROWSECONNECT, 0);
  return rc == 1 ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

// Each free_statement call has to unlink the head of the statement list, or the loop would not
// end. Statements go first, while the storage they may use is still connected.
SQLRETURN disconnect(engine_connection* c) {
  SetupErrorHeader(c->errors, 0);
  if (dbc_state_transition(kCheck, c, SQL_API_SQLDISCONNECT, 0) != 0) return SQL_ERROR;
  while (c->statements != nullptr) free_statement(c->statements, false);
  dbc_state_transition(kMove, c, SQL_API_SQLDISCONNECT, 0);
  SMXDisconnect(c->smx);
  // The key is null when no schema was opened, and it is reset after closing so that it can't be
  // closed twice.
  if (c->schema_key != nullptr) reg_close_key(c->schema_key);
  c->schema_key = nullptr;
  return SQL_SUCCESS;
}

}  // namespace
}  // namespace tw::odbc

using namespace tw::odbc;

extern "C" void init_unixodbc_functions(engine_connection* c) {
  // The lambda captures nothing, so it converts to the plain function pointer that the connection
  // stores.
  c->get_private_profile_string = [](const char* section, const char* key, const char* fallback,
                                     char* output, int length, const char* file) -> int {
    return SQLGetPrivateProfileString(section, key, fallback, output, length, file);
  };
}

extern "C" void term_unixodbc_functions(engine_connection*) {}

// Turns the three arguments into a connection string and passes it to driver_connect, so both
// entry points share one connect path. The trace shows asterisks in place of the password.
TW_ODBC_API SQLRETURN SQL_API SQLConnect(SQLHDBC handle, SQLCHAR* dsn, SQLSMALLINT dsn_length,
                                         SQLCHAR* user, SQLSMALLINT user_length, SQLCHAR* password,
                                         SQLSMALLINT password_length) {
  const entry_lock entry(SQL_HANDLE_DBC, handle);
  engine_connection* c = as_dbc(handle);
  if (c == nullptr) return SQL_INVALID_HANDLE;
  log_message(__FILE__, __LINE__, TW_TRACE_CALL, "SQLConnect( %h, %s, %s, %s )", handle,
              reinterpret_cast<const char*>(dsn), reinterpret_cast<const char*>(user), "****");
  const SQLRETURN rc = guarded(c->errors, [&]() -> SQLRETURN {
    SetupErrorHeader(c->errors, 0);
    // Checked under SQLDriverConnect's code, the same one driver_connect uses for its own check
    // and move.
    if (dbc_state_transition(kCheck, c, SQL_API_SQLDRIVERCONNECT, 0) != 0) return SQL_ERROR;
    std::string name, uid, pwd;
    if (!take_text(dsn, dsn_length, kDsnMax, name) || !take_text(user, user_length, kUserMax, uid) ||
        !take_text(password, password_length, kUserMax, pwd)) {
      post(c->errors, "HY090", "Invalid string or buffer length");
      return SQL_ERROR;
    }
    if (name.empty()) {
      post(c->errors, "IM002", "Data source name not found and no default driver specified", true);
      return SQL_ERROR;
    }
    // The string is generated, so a value holding ";", "{", "}" or "=" is
    // braced and can never add a key.
    tw_mem_handle* scratch = tw_mem_alloc_handle(c->pool);
    if (scratch == nullptr) throw std::bad_alloc();
    con_str pairs;
    init_con_str(&pairs);
    bool ok = append_pair(&pairs, "DSN", name.c_str(), scratch) == 0;
    // An empty user or password is left out, so the attribute is absent from the list instead of
    // present with no value.
    if (ok && !uid.empty()) ok = append_pair(&pairs, "UID", uid.c_str(), scratch) == 0;
    if (ok && !pwd.empty()) ok = append_pair(&pairs, "PWD", pwd.c_str(), scratch) == 0;
    std::string text(kOutputMax + 1, '\0');
    if (ok) generate_connection_string_ex(&pairs, text.data(), kOutputMax + 1);
    // The text has been written to its own buffer by now, so the scratch pool can go. It is
    // released before the throw so that a failed append doesn't keep it.
    tw_mem_release_handle(scratch);
    if (!ok) throw std::bad_alloc();
    // SQL_DRIVER_NOPROMPT rules out a dialog even if driver_connect picks up a quiet_mode window.
    // The buffer is padded with NULs, so SQL_NTS ends the read at the real end of the text.
    const SQLRETURN r = driver_connect(c, 0, reinterpret_cast<const SQLCHAR*>(text.c_str()), SQL_NTS,
                                       nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    // The text holds the password, so it is overwritten once the attempt returns.
    std::fill(text.begin(), text.end(), '\0');
    return r;
  });
  log_message(__FILE__, __LINE__, rc == SQL_ERROR ? TW_TRACE_ERROR : TW_TRACE_CALL,
              "SQLConnect() returns %e", static_cast<int>(rc));
  return rc;
}

TW_ODBC_API SQLRETURN SQL_API SQLDriverConnect(SQLHDBC handle, SQLHWND window, SQLCHAR* in,
                                               SQLSMALLINT in_length, SQLCHAR* out,
                                               SQLSMALLINT out_size, SQLSMALLINT* out_length,
                                               SQLUSMALLINT completion) {
  const entry_lock entry(SQL_HANDLE_DBC, handle);
  engine_connection* c = as_dbc(handle);
  if (c == nullptr) return SQL_INVALID_HANDLE;
  log_message(__FILE__, __LINE__, TW_TRACE_CALL, "SQLDriverConnect( %h, %p, %S, %p, %i, %p, %u )", handle,
              window, reinterpret_cast<const char*>(in), static_cast<int>(in_length),
              static_cast<void*>(out), static_cast<int>(out_size), static_cast<void*>(out_length),
              static_cast<unsigned>(completion));
  const SQLRETURN rc = guarded(c->errors, [&] {
    // The window handle travels as an integer, so a null handle becomes the 0 that driver_connect
    // tests for.
    return driver_connect(c, reinterpret_cast<SQLLEN>(window), in, in_length, out, out_size,
                          out_length, completion);
  });
  if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
    log_message(__FILE__, __LINE__, TW_TRACE_CALL, "SQLDriverConnect() returns %e, OutConnectionStr = %*S",
                static_cast<int>(rc), reinterpret_cast<const char*>(out), static_cast<void*>(out_length));
  } else {
    log_message(__FILE__, __LINE__, TW_TRACE_ERROR, "SQLDriverConnect() returns %e", static_cast<int>(rc));
  }
  return rc;
}

TW_ODBC_API SQLRETURN SQL_API SQLBrowseConnect(SQLHDBC handle, SQLCHAR* in, SQLSMALLINT in_length,
                                               SQLCHAR* out, SQLSMALLINT out_size,
                                               SQLSMALLINT* out_length) {
  const entry_lock entry(SQL_HANDLE_DBC, handle);
  engine_connection* c = as_dbc(handle);
  if (c == nullptr) return SQL_INVALID_HANDLE;
  const SQLRETURN rc =
      guarded(c->errors, [&] { return browse_connect(c, in, in_length, out, out_size, out_length); });
  // SQL_NEED_DATA is a normal step of a browse, so it is traced as an ordinary call; only
  // SQL_ERROR is traced as an error.
  log_message(__FILE__, __LINE__, rc == SQL_ERROR ? TW_TRACE_ERROR : TW_TRACE_CALL,
              "SQLBrowseConnect() returns %e", static_cast<int>(rc));
  return rc;
}

TW_ODBC_API SQLRETURN SQL_API SQLDisconnect(SQLHDBC handle) {
  // The lock is taken before the handle is resolved and held until return, so the whole disconnect
  // runs under it.
  const entry_lock entry(SQL_HANDLE_DBC, handle);
  engine_connection* c = as_dbc(handle);
  if (c == nullptr) return SQL_INVALID_HANDLE;
  return guarded(c->errors, [&] { return disconnect(c); });
}
