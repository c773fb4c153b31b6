// The connection-level entry points: open, connect with the driver's
// settings, disconnect, close, the driver information, the answers given
// with a constant, and the handle and iterator checks of every entry point.
#include <odbcinst.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <new>

#include "storagedriver/driver_errors.h"
#include "storagedriver/driver_lock.h"
#include "storagedriver/driver_log.h"
#include "storagedriver/driver_settings.h"
#include "storagedriver/dt_libraries.h"
#include "storagedriver/engine_callbacks.h"
#include "storagedriver/isam_access.h"
#include "storagedriver/rdi_entry_points.h"
#include "storagedriver/row_count.h"
#include "storagedriver/schema/schema_connect.h"
#include "storagedriver/schema/smi_context.h"
#include "storagedriver/table_cache.h"

namespace {

// Counter slots of the connection's entry points.
constexpr int32_t kSlotClose = 1;
constexpr int32_t kSlotConnect = 5;
constexpr int32_t kSlotDisconnect = 10;
constexpr int32_t kSlotGetInfo = 20;
constexpr int32_t kSlotOpen = 25;
constexpr int32_t kSlotSetInfo = 31;

// The handle through which errors about invalid handles are posted: the
// most recently opened one, forgotten when it closes.
RDIHandle* g_last_opened = nullptr;

// Gives the ODBC installer's profile lookup the signature that set_ini_function takes, so registry
// reads go through the ODBC ini files.
int profile_string(const char* section, const char* key, const char* fallback, char* output,
                   int length, const char* file) {
  return SQLGetPrivateProfileString(section, key, fallback, output, length, file);
}

// Writes nothing unless log bit 2 is set. Zero is logged as success, every other status with its
// number.
void log_exit(RDIHandle* h, const char* tag, int32_t status) {
  if (!(h->log_mask & 2)) return;
  if (status == 0)
    rdilog(h, "%s Exit with success\n", tag);
  else
    rdilog(h, "%s Exit with status %d\n", tag, status);
}

// Fills the handle from the connection string's attributes, each with a default. The order matters
// in one place: transactions must be read before trans_file, which is looked up only when
// transactions is not zero. The flags are added with OR, so those set by rdi_information stay.
void read_settings(RDIHandle* h, const con_str* cs, char* schema_path, size_t schema_size) {
  get_string_attribute(h, cs, "schema_path", "", schema_path, static_cast<int32_t>(schema_size));
  get_string_attribute(h, cs, "data_path", "", h->data_path, sizeof h->data_path - 1);
  get_integer_attribute(h, cs, "transactions", "0", &h->transactions);
  if (h->transactions != 0)
    get_string_attribute(h, cs, "trans_file", "", h->trans_file, sizeof h->trans_file - 1);
  char umask_text[257];
  get_string_attribute(h, cs, "umask", "", umask_text, sizeof umask_text);
  if (umask_text[0] != '\0') {
    // The flag tells a given mask of 0 from no mask at all. The text is read as octal, so "022" is
    // stored as 18, and log_settings prints it as 18.
    h->flags |= RDI_FLAG_UMASK;
    h->umask = static_cast<int32_t>(strtol(umask_text, nullptr, 8));
  }
  int32_t no_open = 0;
  get_integer_attribute(h, cs, "no_open", "", &no_open);
  // Only the value 1 sets the flag; 2, for example, leaves it as it was.
  if (no_open == 1) h->flags |= RDI_FLAG_NO_OPEN;
  // The two cache defaults match the values RDIOpen puts in the handle before any connect.
  get_integer_attribute(h, cs, "cache_expiry", "30", &h->cache_expiry);
  get_integer_attribute(h, cs, "cache_maxopen", "30", &h->cache_maxopen);
  get_integer_attribute(h, cs, "fastmode", "1", &h->fastmode);
  get_integer_attribute(h, cs, "lock_retries", "10", &h->lock_retries);
  get_integer_attribute(h, cs, "lock_interval", "1000", &h->lock_interval);
  get_integer_attribute(h, cs, "lock_wait", "0", &h->lock_wait);
}

// Writes all settings in one log call. Each output line takes the tag and then its value, so a
// setting added to the format needs both arguments at the same place. The no_open line prints the
// masked flag bit, not the number from the connection string.
void log_settings(RDIHandle* h, const char* logfile, const char* schema_path) {
  static constexpr const char* t = "[RDIConnect]";
  rdilog(h,
         "%s Settings\n%s   cache_expiry (%d)\n%s   cache_maxopen (%d)\n%s   data_path (%s)\n"
         "%s   fastmode (%d)\n%s   lock_interval (%d)\n%s   lock_retries (%d)\n"
         "%s   logging (%d)\n%s   logfile (%s)\n%s   lock_wait (%d)\n%s   no_open (%d)\n"
         "%s   schema_path (%s)\n%s   transactions (%d)\n%s   trans_file (%s)\n"
         "%s   umask (%d)\n",
         t, t, h->cache_expiry, t, h->cache_maxopen, t, h->data_path, t, h->fastmode, t,
         h->lock_interval, t, h->lock_retries, t, static_cast<int32_t>(h->log_mask), t, logfile,
         t, h->lock_wait, t, static_cast<int32_t>(h->flags & RDI_FLAG_NO_OPEN), t, schema_path, t,
         h->transactions, t, h->trans_file, t, h->umask);
}

// Does the work of RDIConnect, which holds the lock and catches what is thrown here. Logging is
// set up first so that the later steps can use it, then come the user, the settings, the libraries
// and the schema connection. Any non-zero return leaves before connected is set.
int32_t connect(RDIHandle* h, con_str* cs, void* window, char* output, int32_t output_size) {
  static constexpr const char* tag = "[RDIConnect]";
  int32_t logging = 0;
  get_integer_attribute(h, cs, "logging", "0", &logging);
  h->log_mask = static_cast<uint32_t>(logging);
  char logfile[257] = "";
  if (logging != 0) {
    get_string_attribute(h, cs, "logfile", "rdi", logfile, sizeof logfile);
    char name[300];
    // The process id keeps processes with the same logfile setting apart: "rdi" in process 42
    // gives "rdi_000042.log". The buffer has room for the longest logfile text plus the id and the
    // ending.
    snprintf(name, sizeof name, "%s_%06d.log", logfile, static_cast<int>(getpid()));
    size_t n = strlen(name) + 1;
    // The name is built in a local array, while log_file must outlive this call, so it is copied
    // into the handle's own memory, which RDIClose releases.
    auto* copy = static_cast<char*>(tw_mem_alloc(h->mem, n));
    if (copy == nullptr) return rdierror(h, 204);
    memcpy(copy, name, n);
    h->log_file = copy;
    h->log_reopen = 1;
  }
  if (h->log_mask & 1) {
    rdilog(h, "%s Entry\n%s Arguments\n", tag, tag);
    rdilog(h, "%s  si = (%p)\n%s  cs = (%p)\n%s  hwnd = (%p)\n%s  out_cs = (%p)\n",
           tag, static_cast<void*>(h), tag, static_cast<void*>(cs), tag, window, tag,
           static_cast<void*>(output));
    rdilog(h, "%s  len_out = (%d)\n", tag, output_size);
  }

  // The user: the data source's default, then the engine's, then the
  // connection string's, each only when not empty.
  get_string_attribute(h, cs, "default_uid", "", h->user, sizeof h->user);
  get_string_attribute(h, cs, "default_pwd", "", h->password, sizeof h->password);
  // This must stay between the defaults above and the uid and pwd below, since a later source
  // overwrites an earlier one.
  CBget_uid_pass(h);
  // The connection string may be null, and an empty uid counts as not given, so neither wipes out
  // a user name already found. A longer name is cut to the size of the field.
  if (const char* uid = cs ? get_attribute_value(cs, "uid") : nullptr; uid && *uid)
    snprintf(h->user, sizeof h->user, "%s", uid);
  if (const char* pwd = cs ? get_attribute_value(cs, "pwd") : nullptr; pwd && *pwd)
    snprintf(h->password, sizeof h->password, "%s", pwd);

  char schema_path[1024];
  read_settings(h, cs, schema_path, sizeof schema_path);
  if (h->log_mask & 1) log_settings(h, logfile, schema_path);
  h->info.rowid_size = isam_rowidsize();

  // Libraries already on the handle are kept, so a repeated connect on the same handle does not
  // load them twice.
  if (h->dt_count == 0 && h->dt_libraries == nullptr) {
    if (int32_t rc = load_dtlibraries(h, cs)) return rc;
  }
  // Files opened on the way to a failed schema connection are closed here, because the caller gets
  // only the status.
  if (int32_t rc = SMIConnect(h, cs, schema_path)) {
    close_all_files(h);
    return rc;
  }
  // Set only after the libraries and the schema connection have succeeded; check_rdi_handle relies
  // on it for calls that need a connection.
  h->connected = 1;
  h->cache = nullptr;
  h->cache_count = 0;
  // The caller's output buffer receives an empty string; no completed connection string is handed
  // back.
  if (output != nullptr && output_size > 0) output[0] = '\0';
  return 0;
}

}  // namespace

extern "C" {

// Sets the driver's fixed facts and defaults. It assigns flags instead of adding to them, so it
// has to run before read_settings, or the umask and no_open flags would be lost.
void rdi_information(RDIHandle* h) {
  snprintf(h->info.name, sizeof h->info.name, "%s", "Tarnwick Pelago RDI");
  snprintf(h->info.version, sizeof h->info.version, "%s", "1.0.0.17");
  h->info.tmp_suffix[0] = '\0';
  h->flags = RDI_FLAG_HEADER_ROWCOUNT | RDI_FLAG_AUTO_UPGRADE;
  h->security_level = 1;
  h->info.catalogue_key_depth = 4;
  h->info.catalogue_key_levels = 14;
  h->info.rowid_lookup = 1;
  h->transactions = 0;
  // Null hooks and transactions at 0 are the starting state; read_settings may later change
  // transactions from the connection string.
  h->info.transaction_begin = nullptr;
  h->info.transaction_commit = nullptr;
  h->info.transaction_rollback = nullptr;
  h->info.transaction_open_log = nullptr;
  h->info.transaction_close_log = nullptr;
}

// Answers 0 for a usable handle and 3 otherwise. An invalid handle cannot carry its own error, so
// 201 is posted through the last opened one, and with none open only the status tells the caller.
// A valid handle that lacks a needed connection gets 202 posted on itself.
int32_t check_rdi_handle(RDIHandle* h, const char* tag, int32_t need_connection) {
  if (h == nullptr || h->magic != RDI_HANDLE_MAGIC) {
    if (g_last_opened) rdierror(g_last_opened, 201, static_cast<void*>(h), tag);
    return 3;
  }
  if (need_connection && !h->connected) {
    rdierror(h, 202, static_cast<void*>(h), tag);
    return 3;
  }
  return 0;
}

// The same check for iterators, with 203 posted through the last opened handle. A successful check
// is not neutral: it advances the row serial, so call it once per entry point.
int32_t check_iterator_handle(RDIIterator* it, const char* tag) {
  if (it == nullptr || it->magic != RDI_ITERATOR_MAGIC) {
    if (g_last_opened) rdierror(g_last_opened, 203, static_cast<void*>(it), tag);
    return 3;
  }
  // Any call may change or reread the record: the row tests' reads of it
  // no longer stand for RDIGetData.
  ++it->row_serial;
  return 0;
}

// Builds a handle from zeroed memory, so fields not set here start as 0 or null. The handle
// reaches the caller and g_last_opened only at the end, once it is filled in.
int32_t RDIOpen(void* dbc, void** out, RDICallback callback, const char* dsn) {
  const tw::pelago::DriverLock driver_lock;
  try {
    auto* h = static_cast<RDIHandle*>(calloc(1, sizeof(RDIHandle)));
    if (h == nullptr) return 3;
    h->callback = callback;
    h->dbc = dbc;
    // Until an entry point makes an iterator's statement current, the connection stands in as the
    // statement.
    h->statement = dbc;
    h->mem = tw_mem_alloc_handle(nullptr);
    if (h->mem == nullptr) {
      // The handle is filled in before the error is posted, since rdierror works on it; callback
      // and dbc are already set by then.
      rdi_information(h);
      rdierror(h, 204);
      free(h);
      return 3;
    }
    h->odbc_version = 3;
    if (dsn != nullptr) snprintf(h->dsn, sizeof h->dsn, "%s", dsn);
    rdi_information(h);
    h->tmp_sequence = 1;
    h->registry = open_registry();
    // The registry may be null after a failed open, which does not make RDIOpen fail; RDIClose
    // allows for it too.
    if (h->registry != nullptr) set_ini_function(h->registry, profile_string);
    h->log_mask = 0;
    h->log_reopen = 1;
    h->log_file = nullptr;
    h->fastmode = 1;
    ++h->call_count[kSlotOpen];
    // Runs for the life of the handle and is stopped in RDIClose.
    rdi_starttimer(h, RDI_SLOT_OVERALL);
    h->path_separator = '/';
    h->in_transaction = 0;
    h->connected = 0;
    h->dt_count = 0;
    h->dt_libraries = nullptr;
    h->cache_expiry = 30;
    h->cache_maxopen = 30;
    // From here on check_rdi_handle accepts the handle.
    h->magic = RDI_HANDLE_MAGIC;
    if (out != nullptr) *out = h;
    g_last_opened = h;
    return 0;
  } catch (...) {
    return 3;
  }
}

// Wraps connect for the C interface: exceptions must not leave it, so they become status 3, and
// running out of memory also posts 204. Both handlers close the files opened so far. The handle
// itself stays allocated, so the caller still has to close it.
int32_t RDIConnect(void* handle, con_str* attributes, void* window, char* output,
                   int32_t output_size) {
  const tw::pelago::DriverLock driver_lock;
  auto* h = static_cast<RDIHandle*>(handle);
  if (check_rdi_handle(h, "[RDIConnect]", 0)) return 3;
  ++h->call_count[kSlotConnect];
  try {
    int32_t rc = connect(h, attributes, window, output, output_size);
    log_exit(h, "[RDIConnect]", rc);
    return rc;
  } catch (const std::bad_alloc&) {
    close_all_files(h);
    rdierror(h, 204);
    return 3;
  } catch (...) {
    close_all_files(h);
    return 3;
  }
}

int32_t RDIDisconnect(void* handle) {
  const tw::pelago::DriverLock driver_lock;
  static constexpr const char* tag = "[RDIDisconnect]";
  auto* h = static_cast<RDIHandle*>(handle);
  if (check_rdi_handle(h, tag, 1)) return 3;
  ++h->call_count[kSlotDisconnect];
  try {
    if (h->log_mask & 1) rdilog(h, "%s Entry\n", tag);
    // Log bit 4 shows the table cache, which has to happen before cacheclear empties it.
    if (h->log_mask & 4) cachedisplay(h);
    cacheclear(h);
    rdi_forget_rights(h);
    // Any failure from SMIDisconnect is reported as 3, whatever its own number.
    int32_t rc = SMIDisconnect(h) != 0 ? 3 : 0;
    log_exit(h, tag, rc);
    return rc;
  } catch (...) {
    return 3;
  }
}

// Takes a handle that never connected as well as a connected one. Once the handle check has
// passed, the result is 0 even if a step throws, because the handle is gone afterwards.
int32_t RDIClose(void* handle) {
  const tw::pelago::DriverLock driver_lock;
  static constexpr const char* tag = "[RDIClose]";
  auto* h = static_cast<RDIHandle*>(handle);
  if (check_rdi_handle(h, tag, 0)) return 3;
  ++h->call_count[kSlotClose];
  try {
    if (h->log_mask & 1) rdilog(h, "%s Entry\n", tag);
    unload_dtlibraries(h);
    if (h->registry) close_registry(h->registry);
    h->registry = nullptr;
    // Every table file the connection still holds is closed here, those of
    // tables still in use and the dictionary's included, so a target that
    // closes leaves no descriptor behind.
    cachedestroy(h);
    rdi_forget_version_index(h);
    // Covers a handle closed while its schema context is still there.
    if (h->smi != nullptr) SMIDisconnect(h);
    log_exit(h, tag, 0);
    // The timer is stopped before the summary is written, so that the overall time is complete.
    if (h->log_mask != 0) rdi_endtimer(h, RDI_SLOT_OVERALL);
    if (h->log_mask & 128) rdilog_summary(h);
  } catch (...) {
  }
  // Reached after an exception too, so the memory is released on both paths. The log file name
  // lives in this memory, so nothing may be logged after it.
  tw_mem_release_handle(h->mem);
  h->magic = 0;
  if (g_last_opened == h) g_last_opened = nullptr;
  free(h);
  return 0;
}

// The type decides how much is written to value: an int32_t for 1, 3 and 4, a double for 2, and up
// to RDI_NAME_SIZE bytes for the names. The caller's buffer must be large enough. A null value or
// an unknown type still answers 0, and nothing is written.
int32_t RDIGetInfo(void* handle, int32_t info_type, void* value) {
  const tw::pelago::DriverLock driver_lock;
  auto* h = static_cast<RDIHandle*>(handle);
  if (check_rdi_handle(h, "[RDIGetInfo]", 0)) return 3;
  if (h->log_mask != 0) ++h->call_count[kSlotGetInfo];
  if (value == nullptr) return 0;
  int32_t one = 1;
  switch (info_type) {
    case 1: {
      int32_t six = 6;
      memcpy(value, &six, sizeof six);
      break;
    }
    case 2: {
      double factor = 1.0;
      memcpy(value, &factor, sizeof factor);
      break;
    }
    case 3:
    case 4:
      memcpy(value, &one, sizeof one);
      break;
    case RDI_INFO_USER_NAME:
    case RDI_INFO_OWNER_NAME: {
      // The owner comes from the schema context, so it is empty while there is none.
      const char* name = info_type == RDI_INFO_USER_NAME ? h->user
                         : h->smi != nullptr             ? h->smi->owner
                                                         : "";
      snprintf(static_cast<char*>(value), RDI_NAME_SIZE, "%s", name);
      break;
    }
    default:
      break;
  }
  return 0;
}

// Type 0 replaces the ODBC version of 3 set by RDIOpen. Other types are counted, ignored and
// answered with 0.
int32_t RDISetInfo(void* handle, int32_t info_type, int32_t value) {
  const tw::pelago::DriverLock driver_lock;
  auto* h = static_cast<RDIHandle*>(handle);
  if (check_rdi_handle(h, "[RDISetInfo]", 0)) return 3;
  ++h->call_count[kSlotSetInfo];
  if (info_type == 0) h->odbc_version = value;
  return 0;
}

// Answers success without looking at its arguments; no constraint is recorded.
int32_t RDIAddConstraint(void*, RDITableInfo*, int32_t, RDIPrimaryKeyDef*, int32_t, int32_t) {
  const tw::pelago::DriverLock driver_lock;
  return 0;
}
int32_t RDIProcedures(void*, const char*, int32_t, const char*, int32_t, const char*, int32_t) {
  const tw::pelago::DriverLock driver_lock;
  return 0;
}
int32_t RDIProcedureColumns(void*, const char*, int32_t, const char*, int32_t, const char*,
                            int32_t, const char*, int32_t) {
  const tw::pelago::DriverLock driver_lock;
  return 0;
}
int32_t RDIGetProcInfo(void) {
  const tw::pelago::DriverLock driver_lock;
  return 0;
}
int32_t RDIGetArgInfo(void) {
  const tw::pelago::DriverLock driver_lock;
  return 0;
}
int32_t RDICallProcedure(void) {
  const tw::pelago::DriverLock driver_lock;
  return 0;
}
// Answers 3, the same status the other entry points here use for failure, and posts no error.
int32_t RDIPrepare(void*, RDITableInfo*, void*, int32_t, SQLLEN*) {
  const tw::pelago::DriverLock driver_lock;
  return 3;
}
int32_t RDIExecute(void) {
  const tw::pelago::DriverLock driver_lock;
  return 3;
}

}  // extern "C"
