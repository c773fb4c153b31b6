// Removing a table from the dictionary: its table row first, then every
// row of it in the rights, column and index tables, found through key 1,
// which every one of them starts with CATALOG, SCHEMA, TABLE.
#include "storagedriver/schema/table_rows.h"

#include <string.h>

#include "isam/isam_types.h"
#include "storagedriver/isam_access.h"
#include "storagedriver/schema/smi_context.h"
#include "storagedriver/schema/system_tables.h"

namespace {

struct Limit {
  const char* what;
  int32_t size;
};
constexpr Limit kLimits[] = {{"Catalog", 10}, {"Schema", 10}, {"Table", 64}};

// Puts the three names into the first three columns of system table n.
int32_t put_names(RDIHandle* handle, int32_t n, const char* const names[3]) {
  for (int32_t i = 0; i < 3; ++i)
    if (int32_t rc = smi_putstr(names[i], smi_column(handle, n, i))) return rc;
  return 0;
}

bool same_names(RDIHandle* handle, int32_t n, const char* const names[3]) {
  char value[80];
  for (int32_t i = 0; i < 3; ++i) {
    smi_getstr(smi_column(handle, n, i), value, sizeof value);
    if (strcmp(value, names[i]) != 0) return false;
  }
  return true;
}

// Opens system table n read-write with its record cleared and the names
// put, positioned on key 1 at the first key not below them (mode 7) or
// exactly on them (mode 5). 0, 1 when no row is there, else the code.
int32_t start_on(RDIHandle* handle, int32_t n, const char* const names[3], int32_t mode,
                 int32_t* file) {
  SMIContext* c = handle->smi;
  if (int32_t rc = smi_openfile(handle, n, SMI_MODE_UPDATE)) return rc;
  *file = c->isam_handles[n];
  RDITable* t = c->system_tables[n];
  memset(t->record, 0, static_cast<size_t>(t->record_length));
  if (int32_t rc = put_names(handle, n, names)) return rc;
  struct keydesc key;
  if (isam_indexinfo(handle, *file, &key, 1) != 0) return isam_error(handle, *file, t->filename);
  if (isam_start(handle, *file, &key, 0, reinterpret_cast<char*>(t->record), mode) == 0) return 0;
  if (isam_not_found(*file)) return 1;
  return isam_error(handle, *file, t->filename);
}

int32_t delete_current(RDIHandle* handle, int32_t n, int32_t file) {
  int32_t rc = 0;
  if (isam_delcurr(handle, file) != 0)
    rc = isam_error(handle, file, handle->smi->system_tables[n]->filename);
  isam_release(handle, file);
  return rc;
}

// Deletes every row of the names in system table n.
int32_t drop_rows(RDIHandle* handle, int32_t n, const char* const names[3]) {
  int32_t file = -1;
  int32_t rc = start_on(handle, n, names, ISR_GTEQ, &file);
  if (rc == 1) return 0;
  if (rc != 0) return rc;
  char* record = reinterpret_cast<char*>(handle->smi->system_tables[n]->record);
  for (;;) {
    if (isam_read(handle, file, record, ISR_NEXT | ISR_LOCK) != 0) {
      if (isam_not_found(file)) return 0;
      return isam_error(handle, file, handle->smi->system_tables[n]->filename);
    }
    if (!same_names(handle, n, names)) {
      isam_release(handle, file);
      return 0;
    }
    if (int32_t failed = delete_current(handle, n, file)) return failed;
  }
}

}  // namespace

int32_t smi_tabledrop(RDIIterator* iterator, RDITableInfo* table) {
  RDIHandle* handle = iterator->handle;
  const char* names[3] = {table->catalog, table->schema, table->name};
  for (int32_t i = 0; i < 3; ++i) {
    if (strnlen(names[i], RDI_NAME_SIZE) > static_cast<size_t>(kLimits[i].size)) {
      smi_error(handle, 801, kLimits[i].what, names[i], kLimits[i].size);
      return 801;
    }
  }
  int32_t file = -1;
  int32_t rc = start_on(handle, SMI_TABLE, names, ISR_FIRST, &file);
  if (rc != 0) return rc == 1 ? 4 : rc;
  char* record = reinterpret_cast<char*>(handle->smi->system_tables[SMI_TABLE]->record);
  if (isam_read(handle, file, record, ISR_EQUAL | ISR_LOCK) != 0) {
    if (isam_not_found(file)) return 4;
    return isam_error(handle, file, handle->smi->system_tables[SMI_TABLE]->filename);
  }
  if (int32_t failed = delete_current(handle, SMI_TABLE, file)) return failed;
  for (int32_t n : {SMI_TABLEPRV, SMI_COLUMN, SMI_COLUMNPRV, SMI_INDEX})
    if (int32_t failed = drop_rows(handle, n, names)) return failed;
  return 0;
}
