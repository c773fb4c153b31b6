// The schema manager's context: making it for a connection, opening and
// closing the system-table files, and the schema manager's errors.
#include "storagedriver/schema/smi_context.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <iterator>

#include "storagedriver/driver_errors.h"
#include "storagedriver/driver_log.h"
#include "storagedriver/driver_settings.h"
#include "storagedriver/engine_callbacks.h"
#include "storagedriver/isam_access.h"
#include "storagedriver/schema/column_catalogue.h"
#include "storagedriver/schema/columns.h"
#include "storagedriver/schema/indexes.h"
#include "storagedriver/schema/rights.h"
#include "storagedriver/schema/system_tables.h"
#include "storagedriver/schema/table_rows.h"
#include "storagedriver/schema/tables.h"
#include "storagedriver/schema/users.h"
#include "storagedriver/schema/schema_versions.h"
#include "storagedriver/schema/special_columns.h"

namespace {

// In the order they are searched.
constexpr DriverMessage kMessages[] = {
    {500, "Invalid schema table specified.", 0},
    {501, "Table already exists in schema.", 0},
    {503, "Invalid index name specified.", 0},
    {502, "Index already exists in schema.", 0},
    {515, "Attribute %s not found in schema.", 1},
    {512, "Index details specified do not match isam keydesc structure.", 0},
    {504, "Invalid or Unsupported SQL type.", 0},
    {505, "Invalid datatype name specified (%s).", 1},
    {507, "Grantee could not be found in schema.", 0},
    {508, "Grantor has insufficient privileges to grant access to table.", 0},
    {509, "Grantor has insufficient privileges to grant access to column.", 0},
    {510, "Schema does not support table privileges.", 0},
    {511, "Schema does not support column privileges.", 0},
    {600, "Column %s cannot be indexed.", 1},
    {700, "%s function is not available in %s driver.", 2},
    {701, "Schema path is invalid or not set.", 0},
    {702, "Invalid user and or password specified.", 0},
    {801, "%s value (%s) is larger than maximum permitted size of %d.", 3},
    {513, "Column %s offset (%d) and length (%d) is greater than recordsize (%d).", 4},
    {506, "User already exists in schema.", 0},
    {514, "Schema files are version %s and must be upgraded to version %s.", 2},
    {516, "Precision and scale for column %s are incorrect. (precision >= 1 and <= 64, scale <= "
          "precision)", 1},
    // A secret the schema needs and that has no built-in value.
    {517, "Setting %s is not set.", 1},
    // File names made from SQL text that could reach another file.
    {518, "File name %s is not allowed.", 1},
    {519, "Only the schema owner may define a table over an existing file.", 0},
    // A column without OFFSET after one placed by OFFSET would overlap it.
    {520, "Column %s has no OFFSET but follows a column placed by one.", 1},
    // A counter that cannot advance would hand out a value again.
    {521, "Counter of column %s has reached its largest value.", 1},
};

}  // namespace

extern "C" {

// Answers 3 on every path, posted or not, so a caller can return the result directly as its own
// failure code. The text is built once and then goes to the log, when bit 0x20 of log_mask is set,
// and to CBPostError under the driver's name.
int32_t smi_post_message(RDIHandle* handle, const DriverMessage* table, size_t count, int32_t code,
                         const char* sqlstate, va_list args) {
  // quiet is read through handle->smi, so an error raised before the context exists is still
  // posted.
  if (handle == nullptr || (handle->smi && handle->smi->quiet)) return 3;
  char message[512];
  if (!format_driver_message(table, count, code, args, message, sizeof message)) return 3;
  if (handle->log_mask & 0x20) rdilog(handle, "[smierror] %s\n", message);
  CBPostError(handle, handle->statement, handle->info.name, code, sqlstate, message);
  return 3;
}

// The further arguments must match the placeholders of the code's row in kMessages in number,
// order and type, since nothing checks them through the ellipsis. For 801 that is two strings and
// then an integer.
int32_t smi_error(RDIHandle* handle, int32_t code, ...) {
  va_list args;
  va_start(args, code);
  smi_post_message(handle, kMessages, std::size(kMessages), code, code == 702 ? "28000" : "HY000",
                   args);
  va_end(args);
  return 3;
}

// Answers 204 where smi_error answers 3, and does not look at quiet before reporting.
int32_t out_of_memory(RDIHandle* handle) {
  rdierror(handle, 204);
  return 204;
}

// The pointer leads into the context itself, so the caller must not free it or keep it longer than
// the context. A missing context is answered like an empty key.
const char* smi_passwordkey(RDIHandle* handle) {
  SMIContext* c = handle->smi;
  if (c == nullptr || c->password_key[0] == '\0') {
    smi_error(handle, 517, "password_key");
    return nullptr;
  }
  return c->password_key;
}

// A null handle, or one without a context, is answered as not the owner.
int smi_is_owner(const RDIHandle* handle) {
  const SMIContext* c = handle != nullptr ? handle->smi : nullptr;
  return c != nullptr && strcmp(handle->user, c->owner) == 0;
}

// One of the low five privilege bits is enough: privileges of 4 make the table visible, 32 alone
// does not. The table must already be described, because privileges is read as it stands.
int smi_may_see(const RDIHandle* handle, const RDITable* table) {
  return handle->security_level < 1 || (table->privileges & 31u) != 0;
}

int32_t smi_initcontext(RDIHandle* handle, const char* schema_path) {
  auto* c = static_cast<SMIContext*>(tw_mem_alloc(handle->mem, sizeof(SMIContext)));
  if (c == nullptr) return out_of_memory(handle);
  memset(c, 0, sizeof *c);
  // Attached only after the memset, so that smi_error finds quiet at 0, and before the steps
  // below, which are given just the handle. It stays attached when a later step fails.
  handle->smi = c;
  c->handle = handle;
  c->mem = tw_mem_alloc_handle(handle->mem);
  if (c->mem == nullptr) return out_of_memory(handle);

  c->keep_open = 1;
  strcpy(c->extension, ".dat");
  strcpy(c->owner, "dbo");
  // Both secrets come from the administrator's settings file, never from a
  // connection string.
  get_ini_setting(handle, "owner_password", "", c->owner_password, sizeof c->owner_password);
  get_ini_setting(handle, "password_key", "", c->password_key, sizeof c->password_key);
  c->table_rights = 31;

  size_t length = schema_path ? strlen(schema_path) : 0;
  // The limit leaves room for the slash and the terminator: 255 characters, a slash and a zero
  // byte fill the 257 bytes of schema_path exactly. Refusing length 0 also keeps the index length
  // - 1 below in range.
  if (length == 0 || length >= 256) {
    smi_error(handle, 701);
    return 701;
  }
  memcpy(c->schema_path, schema_path, length + 1);
  if (c->schema_path[length - 1] != '/') strcat(c->schema_path, "/");
  size_t data = strlen(handle->data_path);
  // The slash is added only when it and the terminator both fit; a data_path that is empty or too
  // long for it stays as it was.
  if (data > 0 && data + 1 < sizeof handle->data_path && handle->data_path[data - 1] != '/')
    strcat(handle->data_path, "/");

  // Thirty of the 33 slots are filled below. spare, datatypefill and datatypelookup stay null, so
  // the last two need a test before a call.
  memset(&c->ops, 0, sizeof c->ops);
  c->ops.adduser = smi_adduser;
  c->ops.checkuser = smi_checkuser;
  c->ops.informationadd = smi_informationadd;
  c->ops.informationlookup = smi_informationlookup;
  c->ops.colprvs = smi_colprvs;
  c->ops.colprvcheck = smi_colprvcheck;
  c->ops.colprvgrant = smi_colprvgrant;
  c->ops.colprvrevoke = smi_colprvrevoke;
  c->ops.grant = smi_grant;
  c->ops.revoke = smi_revoke;
  c->ops.tableprvs = smi_tableprvs;
  c->ops.specialcols = smi_specialcols;
  c->ops.stats = smi_stats;
  c->ops.tableprvcheck = smi_tableprvcheck;
  c->ops.tableprvgrant = smi_tableprvgrant;
  c->ops.tableprvrevoke = smi_tableprvrevoke;
  c->ops.tabledrop = smi_tabledrop;
  c->ops.columncheck = smi_columncheck;
  c->ops.columncreate = smi_columncreate;
  c->ops.columndrop = smi_columndrop;
  c->ops.columninfo = smi_columninfo;
  c->ops.columnnextcounter = smi_columnnextcounter;
  c->ops.indexcreate = smi_indexcreate;
  c->ops.indexdrop = smi_indexdrop;
  c->ops.indexinfo = smi_indexinfo;
  c->ops.indexlookup = smi_indexlookup;
  c->ops.columns = smi_columns;
  c->ops.tablecreate = smi_tablecreate;
  c->ops.tableinfo = smi_tableinfo;
  c->ops.tables = smi_tables;

  // Closed is -1 and not the zero left by memset, because smi_openfile accepts 0 as a handle. If
  // smi_info fails, the entries not reached keep table_flags 0, so close_all_files passes over
  // them instead of closing handle 0.
  for (int32_t n = 0; n < SMI_TABLE_COUNT; ++n) {
    c->table_flags[n] = SMI_OWNED;
    c->system_tables[n] = nullptr;
    c->isam_handles[n] = -1;
    c->open_modes[n] = -1;
    c->first_key_read[n] = 0;
    if (int32_t rc = smi_info(handle, n)) return rc;
    // These two tests rest on the order of the table numbers, so a new number must fall on the
    // right side of both. The results are 0x20 for the index table, 0x30 for special, 0x24 for
    // datatype and 0x34 for sysinfo.
    if (n == SMI_SPECIAL || n >= SMI_DIRECTORY) c->table_flags[n] |= SMI_NO_FILE;
    if (n >= SMI_DATATYPE) c->table_flags[n] |= SMI_NO_CACHE;
  }
  return 0;
}

// The definition of table n must already be built, since t is used without a test.
int32_t smi_openfile(RDIHandle* handle, int32_t n, int32_t mode) {
  SMIContext* c = handle->smi;
  RDITable* t = c->system_tables[n];
  // A file open in 0x402 is kept when mode 0 is asked. One open in 0 is closed and reopened for
  // 0x402, and one open in 0x802 is reopened even for mode 0.
  if (c->isam_handles[n] != -1 && c->open_modes[n] != mode &&
      !(c->open_modes[n] == SMI_MODE_UPDATE && mode == SMI_MODE_READ)) {
    smi_close_table(handle, n);
  }
  if (c->isam_handles[n] == -1) {
    int32_t fd = open_file(handle, t->filename, sizeof t->filename, mode);
    if (fd < 0) return isam_error(handle, fd, t->filename);
    c->isam_handles[n] = fd;
    c->open_modes[n] = mode;
    // The cached key belongs to the handle just replaced, so it must be read again for this one.
    c->first_key_read[n] = 0;
    ++c->file_opens;
  }
  // Runs only for a table whose SMI_OWNED flag was cleared after smi_initcontext set it. The
  // buffer comes from the context's memory and survives closing the file, so it is made once.
  if (t->work_record == nullptr && !(c->table_flags[n] & SMI_OWNED)) {
    struct dictinfo info;
    if (isam_indexinfo(handle, c->isam_handles[n], &info, 0) != 0)
      return isam_error(handle, c->isam_handles[n], t->filename);
    // The step through uint16_t keeps a long record's size positive: a di_recsize of -25536
    // becomes 40000. The extra zeroed byte leaves a terminator behind the record.
    size_t size = static_cast<size_t>(static_cast<uint16_t>(info.di_recsize));
    t->work_record = static_cast<unsigned char*>(tw_mem_alloc(c->mem, size + 1));
    if (t->work_record == nullptr) return out_of_memory(handle);
    memset(t->work_record, 0, size + 1);
  }
  return 0;
}

// Closing a file does not clear first_key_read. A stale key is still not returned, because the
// handle is tested first and smi_openfile clears the mark on the next open.
int32_t smi_first_key(RDIHandle* handle, int32_t n, struct keydesc* key) {
  SMIContext* c = handle->smi;
  const int32_t file = c->isam_handles[n];
  if (file == -1) return 3;
  if (!c->first_key_read[n]) {
    // A failure leaves the mark at 0, so the next call asks the engine again.
    if (int32_t rc = isam_indexinfo(handle, file, &c->first_keys[n], 1)) return rc;
    c->first_key_read[n] = 1;
  }
  *key = c->first_keys[n];
  return 0;
}

// The flag is taken from the table's definition, not from the context's table_flags. Without it
// the file stays open, and a later smi_openfile can reuse the handle.
int32_t smi_closefile(SMIContext* context, int32_t n) {
  RDITable* t = context->system_tables[n];
  if (t && (t->table_flags & SMI_NO_CACHE) && context->isam_handles[n] != -1) {
    isam_close(context->handle, context->isam_handles[n]);
    context->isam_handles[n] = -1;
    context->open_modes[n] = -1;
  }
  return 0;
}

// Tables whose SMI_OWNED flag has been cleared keep their files open here; smi_close_table closes
// those one by one.
int32_t close_all_files(RDIHandle* handle) {
  SMIContext* c = handle->smi;
  if (c == nullptr) return 0;
  for (int32_t n = 0; n < SMI_TABLE_COUNT; ++n) {
    if (smi_owns_file(c, n)) smi_close_table(handle, n);
  }
  return 0;
}

// Handle and mode go back to -1 together, so a second call does nothing and the next smi_openfile
// opens afresh.
void smi_close_table(RDIHandle* handle, int32_t n) {
  SMIContext* c = handle->smi;
  if (c->isam_handles[n] != -1) {
    isam_close(handle, c->isam_handles[n]);
    c->isam_handles[n] = -1;
    c->open_modes[n] = -1;
  }
}

int32_t smi_owns_file(const SMIContext* context, int32_t n) {
  return (context->table_flags[n] & SMI_OWNED) && !(context->table_flags[n] & SMI_NO_FILE);
}

}  // extern "C"
