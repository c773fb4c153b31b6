// The tables catalogue of the driver's own dictionary: the rows of the table
// system table that the user may see, or their distinct catalogs or
// schemas, or the one table type. The rows stay in the table definition's
// record buffer, where the metadata fetch (which the catalogue's entry
// point installs) reads them and applies the caller's conditions.
#include <string.h>

#include "isam/isam_types.h"
#include "storagedriver/driver_errors.h"
#include "storagedriver/isam_access.h"
#include "storagedriver/schema/smi_context.h"
#include "storagedriver/schema/system_tables.h"
#include "storagedriver/schema/tables.h"

namespace {

enum TableColumn : int32_t { kCatalog = 0, kSchema, kTable, kType, kRemarks };

constexpr int32_t kListTables = 0;
constexpr int32_t kListCatalogs = 1;
constexpr int32_t kListSchemas = 2;
constexpr int32_t kListTypes = 3;
constexpr size_t kValueSize = 11;

constexpr const char* kRights[] = {"SELECT", "INSERT", "DELETE", "UPDATE", "REFERENCES"};

const char* text(const char* name) { return name ? name : ""; }

RDITable* definition(RDIHandle* handle) { return handle->smi->system_tables[SMI_TABLE]; }
RDIColumn* column(RDIHandle* handle, int32_t i) { return smi_column(handle, SMI_TABLE, i); }

// Whether the user holds any right on the table (or rights are not kept).
int32_t visible(RDIIterator* iterator, const char* catalog, const char* schema,
                const char* table, bool* out) {
  RDIHandle* handle = iterator->handle;
  *out = true;
  if (handle->security_level == 0) return 0;
  *out = false;
  SMITablePrvCheckFn check = handle->smi->ops.tableprvcheck;
  if (check == nullptr) return 0;
  for (const char* right : kRights) {
    int32_t holds = 0;
    if (int32_t rc = check(iterator, catalog, schema, table, handle->user, right, &holds, nullptr))
      return rc;
    if (holds) {
      *out = true;
      return 0;
    }
  }
  return 0;
}

// Modes 1 and 2: a name equal to the one the previous row gave is a
// duplicate (*first false); a new one is kept for the next row. 0 or 204.
int32_t first_of(RDIIterator* iterator, const char* name, bool* first) {
  *first = true;
  if (iterator->catalogue_value == nullptr) {
    iterator->catalogue_value = static_cast<char*>(tw_mem_alloc(iterator->mem, kValueSize));
    if (iterator->catalogue_value == nullptr) return out_of_memory(iterator->handle);
  } else if (strcmp(iterator->catalogue_value, name) == 0) {
    *first = false;
    return 0;
  }
  const size_t length = strnlen(name, kValueSize - 1);
  memcpy(iterator->catalogue_value, name, length);
  iterator->catalogue_value[length] = '\0';
  return 0;
}

}  // namespace

int32_t smi_tables(RDIIterator* iterator, const char* catalog, const char* schema,
                   const char* table) {
  RDIHandle* handle = iterator->handle;
  const struct {
    const char* what;
    const char* value;
    size_t size;
  } limits[] = {{"Catalog", text(catalog), 10}, {"Schema", text(schema), 10},
                {"Table", text(table), 64}};
  for (const auto& l : limits) {
    if (strnlen(l.value, RDI_NAME_SIZE) > l.size) {
      smi_error(handle, 801, l.what, l.value, static_cast<int>(l.size));
      return 801;
    }
  }
  RDITable* t = definition(handle);
  iterator->catalogue_fetch = smi_tables_fetch;
  iterator->close = smi_tables_close;
  iterator->table = t;
  // The definition's id is the catalogue's own handle: -1 while none is open.
  t->id = -1;

  if (iterator->catalogue_mode == kListTypes) {
    if (int32_t rc = smi_putstr("TABLE", column(handle, kType))) return rc;
    if (iterator->catalogue_value) iterator->catalogue_value[0] = '\0';
    return 0;
  }
  const int32_t fd = open_file(handle, t->filename, sizeof t->filename, SMI_MODE_READ);
  if (fd < 0) return isam_error(handle, fd, t->filename);
  t->id = fd;
  memset(t->record, 0, static_cast<size_t>(t->record_length));
  const char* names[] = {text(catalog), text(schema), text(table)};
  for (int32_t i = 0; i < 3; ++i)
    if (int32_t rc = smi_putstr(names[i], column(handle, i))) return rc;
  struct keydesc key;
  char* record = reinterpret_cast<char*>(t->record);
  const int32_t mode = iterator->catalogue_mode == kListTables ? ISR_GTEQ : ISR_FIRST;
  if (isam_indexinfo(handle, fd, &key, 1) == 0 &&
      isam_start(handle, fd, &key, 0, record, mode) == 0)
    return 0;
  if (isam_not_found(fd)) {
    iterator->end_of_data = 1;
    return 2;
  }
  return isam_error(handle, fd, t->filename);
}

int32_t smi_tables_fetch(RDIIterator* iterator) {
  RDIHandle* handle = iterator->handle;
  RDITable* t = definition(handle);
  if (iterator->catalogue_mode == kListTypes) {
    iterator->end_of_data = 1;
    for (int32_t i : {kCatalog, kSchema, kTable, kRemarks}) smi_null(column(handle, i));
    return 0;
  }
  if (t->id < 0) return 2;
  char* record = reinterpret_cast<char*>(t->record);
  for (;;) {
    if (isam_read(handle, t->id, record, ISR_NEXT) != 0) {
      if (isam_not_found(t->id)) return 2;
      return isam_error(handle, t->id, t->filename);
    }
    char catalog[11], schema[11], table[65];
    smi_getstr(column(handle, kCatalog), catalog, sizeof catalog);
    smi_getstr(column(handle, kSchema), schema, sizeof schema);
    smi_getstr(column(handle, kTable), table, sizeof table);
    bool shown = false;
    if (int32_t rc = visible(iterator, catalog, schema, table, &shown)) return rc;
    if (!shown) continue;
    if (iterator->catalogue_mode == kListCatalogs || iterator->catalogue_mode == kListSchemas) {
      const bool catalogs = iterator->catalogue_mode == kListCatalogs;
      bool first = true;
      if (int32_t rc = first_of(iterator, catalogs ? catalog : schema, &first)) return rc;
      if (!first) continue;
      for (int32_t i : {kCatalog, kSchema, kTable, kType, kRemarks})
        if (i != (catalogs ? kCatalog : kSchema)) smi_null(column(handle, i));
    }
    return 0;
  }
}

int32_t smi_tables_close(RDIIterator* iterator) {
  RDITable* t = definition(iterator->handle);
  if (t->id != -1) isam_close(iterator->handle, t->id);
  t->id = -1;
  return 0;
}
