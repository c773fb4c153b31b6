// The steps the column and index operations share on the dictionary's
// rows: name checks, the table names of a row, key starts and the locked
// table row that carries a table's running totals.
#include "storagedriver/schema/dictionary_fields.h"

#include <string.h>

#include "isam/isam_types.h"
#include "storagedriver/isam_access.h"
#include "storagedriver/schema/smi_context.h"
#include "storagedriver/schema/system_tables.h"

namespace tw::schema {

namespace {

// Lets a null name pass through strlen, strcmp and the put routines as an empty text.
const char* text(const char* name) { return name ? name : ""; }

// The handle is looked up at each use, and it counts once smi_openfile has opened the table table,
// as lock_table_row does first.
int32_t table_file(RDIHandle* handle) { return handle->smi->isam_handles[SMI_TABLE]; }

}  // namespace

int32_t name_too_long(RDIHandle* handle, const char* what, const char* value, int32_t limit) {
  smi_error(handle, 801, what, text(value), limit);
  return 801;
}

int32_t check_length(RDIHandle* handle, const char* what, const char* value, int32_t limit) {
  // The limit itself is allowed: a catalog of 10 characters passes and one of 11 gives 801. The
  // length is counted in bytes.
  if (strlen(text(value)) > static_cast<size_t>(limit))
    return name_too_long(handle, what, value, limit);
  return 0;
}

// The first name that is too long ends the check, so a single error is posted even if several
// names are at fault.
int32_t check_table_names(RDIHandle* handle, const TableNames& names) {
  if (int32_t rc = check_length(handle, "Catalog", names.catalog, 10)) return rc;
  if (int32_t rc = check_length(handle, "Schema", names.schema, 10)) return rc;
  return check_length(handle, "Table", names.table, 64);
}

char* dictionary_record(RDIHandle* handle, int32_t n) {
  return reinterpret_cast<char*>(handle->smi->system_tables[n]->record);
}

RDIColumn* dictionary_field(RDIHandle* handle, int32_t n, int32_t column) {
  return smi_column(handle, n, column);
}

void clear_record(RDIHandle* handle, int32_t n) {
  RDITable* t = handle->smi->system_tables[n];
  memset(t->record, 0, static_cast<size_t>(t->record_length));
}

int32_t put_table_names(RDIHandle* handle, int32_t n, const TableNames& names) {
  // The order must match the system tables, whose definitions all begin with catalog, schema and
  // table at positions 0 to 2.
  const char* values[] = {names.catalog, names.schema, names.table};
  for (int32_t i = 0; i < 3; ++i)
    if (int32_t rc = smi_putstr(text(values[i]), smi_column(handle, n, i))) return rc;
  return 0;
}

bool row_of_table(RDIHandle* handle, int32_t n, const TableNames& names) {
  const char* values[] = {names.catalog, names.schema, names.table};
  // This has room for the longest permitted name, 64 characters, and its terminator.
  char value[80];
  for (int32_t i = 0; i < 3; ++i) {
    // A NULL field comes back as an empty text and therefore matches a null or empty name.
    smi_getstr(smi_column(handle, n, i), value, sizeof value);
    if (strcmp(value, text(values[i])) != 0) return false;
  }
  return true;
}

void field_text(RDIHandle* handle, int32_t n, int32_t column, char* out, int32_t size) {
  smi_getstr(smi_column(handle, n, column), out, size);
}

bool field_is_null(RDIHandle* handle, int32_t n, int32_t column) {
  RDIColumn* c = smi_column(handle, n, column);
  char buffer[256];
  int32_t length = 0;
  // A column without a get routine, or one whose routine fails, is reported as not NULL. The text
  // that is read is thrown away, since the length alone gives the answer.
  if (c->get == nullptr || c->get(c, buffer, sizeof buffer, &length) != 0) return false;
  return length == -1;
}

int32_t start_key(RDIHandle* handle, int32_t n, int32_t key_number, int32_t mode) {
  SMIContext* c = handle->smi;
  const int32_t file = c->isam_handles[n];
  struct keydesc key;
  if (isam_indexinfo(handle, file, &key, key_number) != 0)
    return isam_error(handle, file, c->system_tables[n]->filename);
  if (isam_start(handle, file, &key, 0, dictionary_record(handle, n), mode) == 0) return 0;
  // An empty result is answered without posting, because callers differ on it: lock_table_row
  // treats it as a failure, change_table_rows as nothing to do.
  if (isam_not_found(file)) return 1;
  return isam_error(handle, file, c->system_tables[n]->filename);
}

int32_t open_catalogue_scan(RDIIterator* iterator, int32_t n, int32_t (*fetch)(RDIIterator*),
                            int32_t (*close)(RDIIterator*), int32_t mode) {
  RDIHandle* handle = iterator->handle;
  RDITable* t = handle->smi->system_tables[n];
  // The hooks and the table are set before the open, so the iterator is complete even when the
  // open fails and its close routine is run later.
  iterator->catalogue_fetch = fetch;
  iterator->close = close;
  iterator->table = t;
  // The scan's handle is kept in the definition's id, apart from isam_handles, so a scan does not
  // move the position of the file other dictionary operations use.
  t->id = open_file(handle, t->filename, sizeof t->filename, mode);
  if (t->id < 0) {
    const int32_t rc = isam_error(handle, t->id, t->filename);
    // The negative result was needed for the error above. Now -1 marks the scan as not open, which
    // is what close_catalogue_scan tests.
    t->id = -1;
    return rc;
  }
  // Search values must be put into the record after this call and before start_catalogue_scan,
  // which positions by them. A record left clear starts the scan from zeroed key values.
  memset(t->record, 0, static_cast<size_t>(t->record_length));
  return 0;
}

int32_t start_catalogue_scan(RDIIterator* iterator, int32_t n, int32_t key_number, int32_t none) {
  RDIHandle* handle = iterator->handle;
  RDITable* t = handle->smi->system_tables[n];
  struct keydesc key;
  // The start positions the file and reads nothing; the rows come from next_catalogue_row. A
  // failed key lookup and a failed start share the handling below.
  if (isam_indexinfo(handle, t->id, &key, key_number) == 0 &&
      isam_start(handle, t->id, &key, 0, reinterpret_cast<char*>(t->record), ISR_GTEQ) == 0)
    return 0;
  if (isam_not_found(t->id)) {
    // The caller picks the code for an empty catalogue through none, and the flag tells the fetch
    // that no rows will follow.
    iterator->end_of_data = 1;
    return none;
  }
  return isam_error(handle, t->id, t->filename);
}

int32_t next_catalogue_row(RDIIterator* iterator, int32_t n) {
  RDIHandle* handle = iterator->handle;
  RDITable* t = handle->smi->system_tables[n];
  if (isam_read(handle, t->id, reinterpret_cast<char*>(t->record), ISR_NEXT) == 0) return 0;
  if (isam_not_found(t->id)) return 2;
  return isam_error(handle, t->id, t->filename);
}

int32_t close_catalogue_scan(RDIIterator* iterator, int32_t n) {
  RDITable* t = iterator->handle->smi->system_tables[n];
  if (t->id != -1) isam_close(iterator->handle, t->id);
  // Resetting the id makes a second close do nothing.
  t->id = -1;
  return 0;
}

// After a 0 the caller holds the lock and must finish with rewrite_table_row or release_table_row.
// The row then fills the shared buffer, so totals are changed there before the rewrite.
int32_t lock_table_row(RDIHandle* handle, const TableNames& names) {
  if (int32_t rc = smi_openfile(handle, SMI_TABLE, SMI_MODE_UPDATE)) return rc;
  clear_record(handle, SMI_TABLE);
  if (int32_t rc = put_table_names(handle, SMI_TABLE, names)) return rc;
  const char* filename = handle->smi->system_tables[SMI_TABLE]->filename;
  // As with the column rows, the start chooses the key and the equal read finds the row by the
  // names in the buffer.
  int32_t rc = start_key(handle, SMI_TABLE, 1, ISR_FIRST);
  if (rc == 1) return isam_error(handle, table_file(handle), filename);
  if (rc != 0) return rc;
  if (isam_read(handle, table_file(handle), dictionary_record(handle, SMI_TABLE),
                ISR_EQUAL | ISR_LOCK) != 0)
    return isam_error(handle, table_file(handle), filename);
  return 0;
}

int32_t rewrite_table_row(RDIHandle* handle) {
  int32_t rc = 0;
  if (isam_rewcurr(handle, table_file(handle), dictionary_record(handle, SMI_TABLE)) != 0)
    rc = isam_error(handle, table_file(handle), handle->smi->system_tables[SMI_TABLE]->filename);
  // The lock is given up whether or not the rewrite worked, so callers do not release again after
  // this.
  release_table_row(handle);
  return rc;
}

void release_table_row(RDIHandle* handle) { isam_relcurr(handle, table_file(handle)); }

int32_t change_table_rows(RDIHandle* handle, int32_t n, const TableNames& names,
                          const std::function<int32_t(int32_t file)>& change) {
  SMIContext* c = handle->smi;
  const int32_t file = c->isam_handles[n];
  clear_record(handle, n);
  if (int32_t rc = put_table_names(handle, n, names)) return rc;
  // The key parts after the names are still zero, so the start lands at or before the table's
  // first row and the reads walk forward from there.
  int32_t rc = start_key(handle, n, 1, ISR_GTEQ);
  // No row at or after the names means the table has none here, which is success with nothing to
  // change.
  if (rc == 1) return 0;
  if (rc != 0) return rc;
  for (;;) {
    if (isam_read(handle, file, dictionary_record(handle, n), ISR_NEXT | ISR_LOCK) != 0) {
      if (isam_not_found(file)) return 0;
      return isam_error(handle, file, c->system_tables[n]->filename);
    }
    if (!row_of_table(handle, n, names)) {
      // The walk has run into the next table's row. The read has locked it too, so it is released
      // before the loop ends.
      isam_relcurr(handle, file);
      return 0;
    }
    rc = change(file);
    // The lock goes before the result is looked at, so a failing change does not leave its row
    // locked. Rows changed earlier stay changed.
    isam_relcurr(handle, file);
    if (rc != 0) return rc;
  }
}

}  // namespace tw::schema
