// Recording a new table in the dictionary: its table row (where its files
// are, its record size and totals), its statistics row, the creator's
// rights, and its columns through the column operations. A failure once the
// table row is written removes the table's rows again.
#include <stdio.h>
#include <string.h>

#include <vector>

#include "isam/isam_types.h"
#include "storagedriver/driver_errors.h"
#include "storagedriver/isam_access.h"
#include "storagedriver/schema/rights.h"
#include "storagedriver/schema/smi_context.h"
#include "storagedriver/schema/system_tables.h"
#include "storagedriver/schema/table_files.h"
#include "storagedriver/schema/table_rows.h"
#include "storagedriver/schema/tables.h"

namespace {

// Columns of the table system table.
enum TableColumn : int32_t {
  kCatalog = 0, kSchema, kTable, kType, kRemarks, kDirectory, kFilename, kRecordSize,
  kColumnCount, kPrimaryKey, kIndexCount, kIndexSegments, kAttributes, kTableColumns
};
// Columns of the index system table that the statistics row fills.
enum IndexColumn : int32_t { kIndexType = 6, kCardinality = 10, kPages = 11, kIndexColumns = 18 };

struct Limit {
  const char* what;
  size_t size;
};
constexpr Limit kLimits[] = {{"Catalog", 10}, {"Schema", 10}, {"Table", 64}};


int32_t check_names(RDIHandle* handle, const char* const names[3]) {
  for (int32_t i = 0; i < 3; ++i) {
    if (strnlen(names[i], RDI_NAME_SIZE) > kLimits[i].size) {
      smi_error(handle, 801, kLimits[i].what, names[i], static_cast<int>(kLimits[i].size));
      return 801;
    }
  }
  return 0;
}

int32_t put_names(RDIHandle* handle, int32_t n, const char* const names[3]) {
  for (int32_t i = 0; i < 3; ++i)
    if (int32_t rc = smi_putstr(names[i], smi_column(handle, n, i))) return rc;
  return 0;
}

int32_t not_available(RDIHandle* handle, const char* operation) {
  smi_error(handle, 700, operation, handle->info.name);
  return 700;
}

// Whether the table already has a row: 0 no, 501 yes (posted), else the
// code of the read.
int32_t check_absent(RDIHandle* handle, const char* const names[3]) {
  SMIContext* c = handle->smi;
  if (int32_t rc = smi_openfile(handle, SMI_TABLE, SMI_MODE_UPDATE)) return rc;
  RDITable* t = c->system_tables[SMI_TABLE];
  const int32_t file = c->isam_handles[SMI_TABLE];
  memset(t->record, 0, static_cast<size_t>(t->record_length));
  if (int32_t rc = put_names(handle, SMI_TABLE, names)) return rc;
  struct keydesc key;
  char* record = reinterpret_cast<char*>(t->record);
  if (isam_indexinfo(handle, file, &key, 1) != 0 ||
      isam_start(handle, file, &key, 0, record, ISR_FIRST) != 0 ||
      isam_read(handle, file, record, ISR_EQUAL) != 0) {
    if (isam_not_found(file)) return 0;
    return isam_error(handle, file, t->filename);
  }
  smi_error(handle, 501);
  return 501;
}

// Where the files of the table are and what the column operations need to
// know of them: the record size of a mapped file (-1 for files of its own)
// and the key number its primary key gets.
struct Placement {
  SMITableFile file;
  int32_t record_size = 0;
  int32_t mapped_record_length = -1;
  int32_t startkey = 1;
};

int32_t place_mapped(RDIHandle* handle, const char* text, Placement& out) {
  if (int32_t rc = smi_table_mapping(handle, text, &out.file)) return rc;
  char path[sizeof(RDITable::filename)];
  const int written = snprintf(path, sizeof path, "%s%s", out.file.directory, out.file.filename);
  if (written < 0 || static_cast<size_t>(written) >= sizeof path) {
    smi_error(handle, 801, "Filename", out.file.filename, static_cast<int>(sizeof path - 1));
    return 801;
  }
  const int32_t fd = open_file(handle, path, sizeof path, SMI_MODE_READ);
  if (fd < 0) return isam_error(handle, fd, path);
  struct dictinfo info;
  const int32_t read = isam_indexinfo(handle, fd, &info, 0);
  const int32_t rc = read != 0 ? isam_error(handle, fd, path) : 0;
  isam_close(handle, fd);
  if (rc != 0) return rc;
  int32_t keys = info.di_nkeys;
  if (keys < 0) keys &= 0xff;  // the variable-length flag set
  out.record_size = static_cast<uint16_t>(info.di_recsize);
  out.mapped_record_length = out.record_size;
  out.startkey = keys + 1;
  return 0;
}

int32_t place(RDIHandle* handle, const RDITableInfo* table, int32_t count,
              const RDITableDef* definitions, Placement& out) {
  const RDITableDef* mapping = nullptr;
  const RDITableDef* key_number = nullptr;
  for (int32_t i = 0; definitions && i < count; ++i) {
    if (definitions[i].definition_type == RDI_TABLE_DEF_FILE_NAME && mapping == nullptr)
      mapping = &definitions[i];
    if (definitions[i].definition_type == RDI_TABLE_DEF_KEY_NUMBER && key_number == nullptr)
      key_number = &definitions[i];
  }
  if (mapping != nullptr && mapping->file_name[0] != '\0') {
    if (int32_t rc = place_mapped(handle, mapping->file_name, out)) return rc;
  }
  if (mapping != nullptr && key_number != nullptr && key_number->key_number > 0)
    out.startkey = key_number->key_number;
  if (out.mapped_record_length == -1) return smi_table_own_file(handle, table, &out.file);
  return 0;
}

int32_t put_table_row(RDIHandle* handle, const char* const names[3], const Placement& where) {
  RDITable* t = handle->smi->system_tables[SMI_TABLE];
  memset(t->record, 0, static_cast<size_t>(t->record_length));
  if (int32_t rc = put_names(handle, SMI_TABLE, names)) return rc;
  auto column = [&](int32_t i) { return smi_column(handle, SMI_TABLE, i); };
  if (int32_t rc = smi_putstr("TABLE", column(kType))) return rc;
  if (int32_t rc = smi_putstr(where.file.remarks, column(kRemarks))) return rc;
  if (int32_t rc = smi_putstr(where.file.directory, column(kDirectory))) return rc;
  if (int32_t rc = smi_putstr(where.file.filename, column(kFilename))) return rc;
  smi_putint(where.record_size, column(kRecordSize));
  for (int32_t i : {kColumnCount, kPrimaryKey, kIndexCount, kIndexSegments})
    smi_putint(0, column(i));
  smi_putint(where.mapped_record_length == -1 ? 0 : where.file.attributes, column(kAttributes));
  return 0;
}

// The statistics row of the table: TYPE 0 with no rows and no pages, every
// other column but the names NULL.
int32_t write_statistics_row(RDIHandle* handle, const char* const names[3]) {
  SMIContext* c = handle->smi;
  if (int32_t rc = smi_openfile(handle, SMI_INDEX, SMI_MODE_UPDATE)) return rc;
  RDITable* t = c->system_tables[SMI_INDEX];
  memset(t->record, 0, static_cast<size_t>(t->record_length));
  if (int32_t rc = put_names(handle, SMI_INDEX, names)) return rc;
  for (int32_t i = 3; i < kIndexColumns; ++i) {
    RDIColumn* column = smi_column(handle, SMI_INDEX, i);
    if (i == kIndexType || i == kCardinality || i == kPages)
      smi_putint(0, column);
    else
      smi_null(column);
  }
  if (isam_write(handle, c->isam_handles[SMI_INDEX], reinterpret_cast<char*>(t->record)) != 0)
    return isam_error(handle, c->isam_handles[SMI_INDEX], t->filename);
  return 0;
}

// What follows the table row: statistics, rights, columns.
int32_t record_parts(RDIIterator* iterator, RDITableInfo* table, const char* const names[3],
                     int32_t column_count, RDIColumnDef* columns, int32_t key_count,
                     RDIPrimaryKeyDef* keys) {
  RDIHandle* handle = iterator->handle;
  SMIContext* c = handle->smi;
  if (int32_t rc = write_statistics_row(handle, names)) return rc;
  if (handle->security_level > 0 && c->ops.tableprvgrant != nullptr) {
    for (const char* right : smi_creator_rights)
      if (int32_t rc = c->ops.tableprvgrant(iterator, names[0], names[1], names[2], handle->user,
                                            right, 1))
        return rc;
  }
  if (c->ops.columncreate == nullptr) return not_available(handle, "COLUMN CREATE");
  return c->ops.columncreate(iterator, table, column_count, columns, key_count, keys);
}

}  // namespace

int32_t smi_tablecreate(RDIIterator* iterator, RDITableInfo* table, int32_t column_count,
                        RDIColumnDef* columns, int32_t key_count, RDIPrimaryKeyDef* keys,
                        int32_t definition_count, RDITableDef* definitions) {
  RDIHandle* handle = iterator->handle;
  SMIContext* c = handle->smi;
  const char* names[3] = {table->catalog, table->schema, table->name};
  if (int32_t rc = check_names(handle, names)) return rc;
  if (int32_t rc = check_absent(handle, names)) return rc;

  Placement where;
  iterator->mapped_record_length = -1;
  iterator->startkey = 1;
  if (int32_t rc = place(handle, table, definition_count, definitions, where)) return rc;
  iterator->mapped_record_length = where.mapped_record_length;
  iterator->startkey = where.startkey;

  if (c->ops.columncheck == nullptr) return not_available(handle, "COLUMN CHECK");
  if (int32_t rc = c->ops.columncheck(iterator, table, column_count, columns, key_count, keys))
    return rc;

  // The row is put only now: the column check may use the shared buffers.
  if (int32_t rc = smi_openfile(handle, SMI_TABLE, SMI_MODE_UPDATE)) return rc;
  if (int32_t rc = put_table_row(handle, names, where)) return rc;
  RDITable* t = c->system_tables[SMI_TABLE];
  if (isam_write(handle, c->isam_handles[SMI_TABLE], reinterpret_cast<char*>(t->record)) != 0)
    return isam_error(handle, c->isam_handles[SMI_TABLE], t->filename);

  const int32_t rc = record_parts(iterator, table, names, column_count, columns, key_count, keys);
  if (rc != 0) {
    // Undo quietly: the first failure is the one reported.
    const int32_t quiet = c->quiet;
    c->quiet = 1;
    (c->ops.tabledrop ? c->ops.tabledrop : smi_tabledrop)(iterator, table);
    c->quiet = quiet;
  }
  return rc;
}
