// Taking and putting back a copy of one table's dictionary rows. Every
// system table copied has key 1 beginning with CATALOG, SCHEMA, TABLE, so
// the rows of a table are one run of that key.
#include "storagedriver/schema/table_snapshot.h"

#include <string.h>

#include "isam/isam_types.h"
#include "storagedriver/isam_access.h"
#include "storagedriver/schema/smi_context.h"
#include "storagedriver/schema/system_tables.h"

namespace {

constexpr int32_t kCopied[] = {SMI_TABLE, SMI_COLUMN, SMI_INDEX, SMI_COLUMNPRV};

struct Names {
  const char* parts[3];
};

bool same_names(RDIHandle* handle, int32_t n, const Names& names) {
  char value[RDI_NAME_SIZE];
  for (int32_t i = 0; i < 3; ++i) {
    smi_getstr(smi_column(handle, n, i), value, sizeof value);
    if (strcmp(value, names.parts[i]) != 0) return false;
  }
  return true;
}

// Opens system table n read-write, positioned at the first key not below
// the names. 0, 1 when no row is there, else the posted code.
int32_t start_on(RDIHandle* handle, int32_t n, const Names& names, int32_t* file) {
  SMIContext* c = handle->smi;
  if (int32_t rc = smi_openfile(handle, n, SMI_MODE_UPDATE)) return rc;
  *file = c->isam_handles[n];
  RDITable* t = c->system_tables[n];
  memset(t->record, 0, static_cast<size_t>(t->record_length));
  for (int32_t i = 0; i < 3; ++i)
    if (int32_t rc = smi_putstr(names.parts[i], smi_column(handle, n, i))) return rc;
  struct keydesc key;
  if (isam_indexinfo(handle, *file, &key, 1) != 0) return isam_error(handle, *file, t->filename);
  if (isam_start(handle, *file, &key, 0, reinterpret_cast<char*>(t->record), ISR_GTEQ) == 0)
    return 0;
  if (isam_not_found(*file)) return 1;
  return isam_error(handle, *file, t->filename);
}

// Visits every row of the names in system table n, read with mode; visit
// answers 0 to go on or a code to stop with.
template <class Visit>
int32_t each_row(RDIHandle* handle, int32_t n, const Names& names, int32_t mode, Visit&& visit) {
  int32_t file = -1;
  int32_t rc = start_on(handle, n, names, &file);
  if (rc == 1) return 0;
  if (rc != 0) return rc;
  RDITable* t = handle->smi->system_tables[n];
  char* record = reinterpret_cast<char*>(t->record);
  for (;;) {
    if (isam_read(handle, file, record, mode) != 0) {
      if (isam_not_found(file)) return 0;
      return isam_error(handle, file, t->filename);
    }
    if (!same_names(handle, n, names)) {
      if (mode & ISR_LOCK) isam_release(handle, file);
      return 0;
    }
    if (int32_t stop = visit(file, t)) return stop;
  }
}

}  // namespace

int32_t smi_snapshot_take(RDIHandle* handle, const RDITableInfo* table, SMITableSnapshot* out) {
  const Names names{{table->catalog, table->schema, table->name}};
  out->tables.clear();
  out->taken = false;
  for (int32_t n : kCopied) {
    // A table the schema manager does not keep (the product adapter's) is
    // never copied, nor written back.
    if (!smi_owns_file(handle->smi, n)) continue;
    SMITableSnapshot::Rows rows{n, {}};
    int32_t rc = each_row(handle, n, names, ISR_NEXT, [&](int32_t, RDITable* t) {
      rows.records.emplace_back(reinterpret_cast<const char*>(t->record),
                                static_cast<size_t>(t->record_length));
      return 0;
    });
    if (rc != 0) return rc;
    out->tables.push_back(std::move(rows));
  }
  out->taken = true;
  return 0;
}

int32_t smi_snapshot_restore(RDIHandle* handle, const RDITableInfo* table,
                             const SMITableSnapshot& snapshot) {
  if (!snapshot.taken) return 0;
  const Names names{{table->catalog, table->schema, table->name}};
  for (const SMITableSnapshot::Rows& rows : snapshot.tables) {
    int32_t rc = each_row(handle, rows.table, names, ISR_NEXT | ISR_LOCK,
                          [&](int32_t file, RDITable* t) {
                            int32_t failed = 0;
                            if (isam_delcurr(handle, file) != 0)
                              failed = isam_error(handle, file, t->filename);
                            isam_release(handle, file);
                            return failed;
                          });
    if (rc != 0) return rc;
    const int32_t file = handle->smi->isam_handles[rows.table];
    RDITable* t = handle->smi->system_tables[rows.table];
    for (const std::string& record : rows.records) {
      memcpy(t->record, record.data(), record.size());
      if (isam_write(handle, file, reinterpret_cast<char*>(t->record)) != 0)
        return isam_error(handle, file, t->filename);
    }
  }
  return 0;
}
