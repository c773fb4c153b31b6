// Dropping a column: its row goes, the later columns close the gap in
// ordinals (and in the record, unless the table lies over a file the driver
// does not rewrite), index rows follow the renumbering, the column's rights
// go, and the table row gets the new record size and column count.
#include <string.h>

#include "isam/isam_types.h"
#include "storagedriver/isam_access.h"
#include "storagedriver/schema/columns.h"
#include "storagedriver/schema/dictionary_fields.h"
#include "storagedriver/schema/smi_context.h"
#include "storagedriver/schema/system_tables.h"

namespace tw::schema {
namespace {

// ATTRIBUTES bit of a table over a data file the driver does not rewrite.
constexpr int32_t kMappedFile = 2;

RDIColumn* col(RDIHandle* handle, int32_t field) {
  return dictionary_field(handle, SMI_COLUMN, field);
}

int32_t fail(RDIHandle* handle, int32_t n) {
  SMIContext* c = handle->smi;
  return isam_error(handle, c->isam_handles[n], c->system_tables[n]->filename);
}

// Deletes the current row of system table n (locked) and writes the
// buffer as a new row: the way a row whose key changes is rewritten.
int32_t move_row(RDIHandle* handle, int32_t n) {
  const int32_t file = handle->smi->isam_handles[n];
  int32_t rc = 0;
  if (isam_delcurr(handle, file) != 0 || isam_write(handle, file, dictionary_record(handle, n)) != 0)
    rc = fail(handle, n);
  isam_relcurr(handle, file);
  return rc;
}

// Removes the column's row and renumbers the columns after it. Every later
// column moves down one ordinal, so the ordinals stay 1 to COLUMN_COUNT;
// only those that lie behind the dropped field in the record move down in
// it, and only when the file is rewritten.
int32_t drop_column_row(RDIHandle* handle, const TableNames& names, int32_t number,
                        bool shift_offsets, int32_t* dropped_length) {
  if (int32_t rc = smi_openfile(handle, SMI_COLUMN, SMI_MODE_UPDATE)) return rc;
  const int32_t file = handle->smi->isam_handles[SMI_COLUMN];
  char* record = dictionary_record(handle, SMI_COLUMN);
  clear_record(handle, SMI_COLUMN);
  if (int32_t rc = put_table_names(handle, SMI_COLUMN, names)) return rc;
  smi_putint(number, col(handle, kColOrdinalPosition));
  int32_t rc = start_key(handle, SMI_COLUMN, 1, ISR_FIRST);
  if (rc == 1) return fail(handle, SMI_COLUMN);
  if (rc != 0) return rc;
  if (isam_read(handle, file, record, ISR_EQUAL | ISR_LOCK) != 0) return fail(handle, SMI_COLUMN);
  const int32_t offset = smi_getint(col(handle, kColOffset));
  const int32_t length = smi_getint(col(handle, kColDataLength));
  *dropped_length = length;
  rc = isam_delcurr(handle, file) != 0 ? fail(handle, SMI_COLUMN) : 0;
  isam_relcurr(handle, file);
  if (rc != 0) return rc;
  for (;;) {
    if (isam_read(handle, file, record, ISR_NEXT | ISR_LOCK) != 0) {
      if (isam_not_found(file)) return 0;
      return fail(handle, SMI_COLUMN);
    }
    if (!row_of_table(handle, SMI_COLUMN, names)) {
      isam_relcurr(handle, file);
      return 0;
    }
    if (shift_offsets && smi_getint(col(handle, kColOffset)) > offset) {
      smi_putint(smi_getint(col(handle, kColOffset)) - length, col(handle, kColOffset));
      smi_putint(smi_getint(col(handle, kColIndexOffset)) - length, col(handle, kColIndexOffset));
    }
    smi_putint(smi_getint(col(handle, kColOrdinalPosition)) - 1, col(handle, kColOrdinalPosition));
    if (int32_t failed = move_row(handle, SMI_COLUMN)) return failed;
  }
}

// Index rows of the table that name a later column follow its new ordinal.
int32_t renumber_index_rows(RDIHandle* handle, const TableNames& names, int32_t number) {
  if (int32_t rc = smi_openfile(handle, SMI_INDEX, SMI_MODE_UPDATE)) return rc;
  char* record = dictionary_record(handle, SMI_INDEX);
  RDIColumn* column_id = dictionary_field(handle, SMI_INDEX, kIdxColumnId);
  return change_table_rows(handle, SMI_INDEX, names, [&](int32_t file) -> int32_t {
    const int32_t id = smi_getint(column_id);
    if (id <= number) return 0;
    smi_putint(id - 1, column_id);
    if (isam_rewcurr(handle, file, record) != 0) return fail(handle, SMI_INDEX);
    return 0;
  });
}

// Removes every right recorded on the column.
int32_t drop_column_rights(RDIHandle* handle, const TableNames& names, const char* column) {
  if (int32_t rc = smi_openfile(handle, SMI_COLUMNPRV, SMI_MODE_UPDATE)) return rc;
  const int32_t file = handle->smi->isam_handles[SMI_COLUMNPRV];
  char* record = dictionary_record(handle, SMI_COLUMNPRV);
  RDIColumn* field = dictionary_field(handle, SMI_COLUMNPRV, 3);
  clear_record(handle, SMI_COLUMNPRV);
  if (int32_t rc = put_table_names(handle, SMI_COLUMNPRV, names)) return rc;
  smi_putstr(column, field);
  smi_putstr("", dictionary_field(handle, SMI_COLUMNPRV, 5));
  smi_putstr("", dictionary_field(handle, SMI_COLUMNPRV, 6));
  int32_t rc = start_key(handle, SMI_COLUMNPRV, 1, ISR_GTEQ);
  if (rc == 1) return 0;
  if (rc != 0) return rc;
  char value[80];
  for (;;) {
    if (isam_read(handle, file, record, ISR_NEXT | ISR_LOCK) != 0) {
      if (isam_not_found(file)) return 0;
      return fail(handle, SMI_COLUMNPRV);
    }
    smi_getstr(field, value, sizeof value);
    if (!row_of_table(handle, SMI_COLUMNPRV, names) || strcmp(value, column) != 0) {
      isam_relcurr(handle, file);
      return 0;
    }
    rc = isam_delcurr(handle, file) != 0 ? fail(handle, SMI_COLUMNPRV) : 0;
    isam_relcurr(handle, file);
    if (rc != 0) return rc;
  }
}

}  // namespace
}  // namespace tw::schema

using namespace tw::schema;

extern "C" int32_t smi_columndrop(RDIIterator* iterator, RDITableInfo* table, const char* column,
                                  int32_t number) {
  RDIHandle* handle = iterator->handle;
  const TableNames names{table->catalog, table->schema, table->name};
  if (int32_t rc = check_table_names(handle, names)) return rc;
  if (int32_t rc = check_length(handle, "Column", column, 64)) return rc;
  if (int32_t rc = lock_table_row(handle, names)) return rc;
  RDIColumn* count = dictionary_field(handle, SMI_TABLE, kTabColumnCount);
  RDIColumn* size = dictionary_field(handle, SMI_TABLE, kTabRecordSize);
  const int32_t column_count = smi_getint(count);
  const int32_t record_size = smi_getint(size);
  const bool rewritten = !(smi_getint(dictionary_field(handle, SMI_TABLE, kTabAttributes)) &
                           kMappedFile);
  int32_t length = 0;
  int32_t rc = drop_column_row(handle, names, number, rewritten, &length);
  if (rc == 0) rc = renumber_index_rows(handle, names, number);
  if (rc == 0) rc = drop_column_rights(handle, names, column ? column : "");
  if (rc != 0) {
    release_table_row(handle);
    return rc;
  }
  smi_putint(column_count - 1, count);
  smi_putint(rewritten ? record_size - length : record_size, size);
  return rewrite_table_row(handle);
}
