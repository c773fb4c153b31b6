// The statistics catalogue of the dictionary's own tables: the index table's
// rows of one table (its table-statistics row first, then its indexes'
// parts), delivered one by one through the core's metadata fetch.
#include <stdio.h>
#include <string.h>

#include "isam/isam_types.h"
#include "storagedriver/isam_access.h"
#include "storagedriver/row_count.h"
#include "storagedriver/schema/dictionary_fields.h"
#include "storagedriver/schema/smi_context.h"
#include "storagedriver/schema/special_columns.h"
#include "storagedriver/schema/system_tables.h"
#include "support/tw_memory.h"

namespace tw::schema {
namespace {

// The iterator's call kind of a statistics request with SQL_ENSURE.
constexpr int32_t kExactCount = 21;

struct StatisticsState {
  char* catalog;
  char* schema;
  char* table;
  int32_t uniqueness;  // 0: unique indexes only
  int32_t accuracy;
};

RDIColumn* col(RDIHandle* handle, int32_t field) {
  return dictionary_field(handle, SMI_INDEX, field);
}

const char* text(const char* name) { return name ? name : ""; }

char* copy_name(tw_mem_handle* memory, const char* name) {
  auto* out = static_cast<char*>(tw_mem_alloc(memory, 129));
  if (out != nullptr) snprintf(out, 129, "%s", text(name));
  return out;
}

// Whether the connection's user may see the row in the buffer: the right to
// select from its table when rights are kept.
int32_t visible(RDIIterator* iterator, const StatisticsState& s, bool* yes) {
  RDIHandle* handle = iterator->handle;
  SMIOperations& ops = handle->smi->ops;
  *yes = true;
  if (smi_getint(col(handle, kIdxType)) != 0 && smi_getint(col(handle, kIdxNonUnique)) == 1 &&
      s.uniqueness == 0) {
    *yes = false;
    return 0;
  }
  if (handle->security_level < 1 || ops.tableprvcheck == nullptr) return 0;
  int32_t holds = 0;
  if (int32_t rc = ops.tableprvcheck(iterator, s.catalog, s.schema, s.table, handle->user, "SELECT",
                                     &holds, nullptr))
    return rc;
  *yes = holds != 0;
  return 0;
}

// The exact count of the index row in the buffer (SQL_ENSURE): the data
// file's record count for the table row and for a unique index, the number
// of distinct key values for one that allows duplicates; stored in the row's
// CARDINALITY. 0 or the posted failure.
int32_t exact_count(RDIIterator* iterator, const StatisticsState& s) {
  RDIHandle* handle = iterator->handle;
  if (int32_t rc = smi_openfile(handle, SMI_TABLE, SMI_MODE_READ)) return rc;
  clear_record(handle, SMI_TABLE);
  if (int32_t rc = put_table_names(handle, SMI_TABLE, {s.catalog, s.schema, s.table})) return rc;
  const int32_t tables = handle->smi->isam_handles[SMI_TABLE];
  int32_t rc = start_key(handle, SMI_TABLE, 1, ISR_FIRST);
  if (rc == 1 || (rc == 0 && isam_read(handle, tables, dictionary_record(handle, SMI_TABLE), ISR_EQUAL) != 0))
    return isam_error(handle, tables, handle->smi->system_tables[SMI_TABLE]->filename);
  if (rc != 0) return rc;

  char directory[257], filename[257], path[520];
  field_text(handle, SMI_TABLE, kTabDirectory, directory, sizeof directory);
  field_text(handle, SMI_TABLE, kTabFilename, filename, sizeof filename);
  const char separator = handle->path_separator ? handle->path_separator : '/';
  const size_t length = strlen(directory);
  const char between[2] = {length > 0 && directory[length - 1] != separator ? separator : '\0', '\0'};
  snprintf(path, sizeof path, "%s%s%s", directory, between, filename);
  int32_t number = smi_getint(col(handle, kIdxIsamKeyNumber));
  if (number == 0) number = smi_getint(dictionary_field(handle, SMI_TABLE, kTabPrimaryKey));
  const int32_t record_size = smi_getint(dictionary_field(handle, SMI_TABLE, kTabRecordSize));

  const bool table_row = smi_getint(col(handle, kIdxType)) == 0;
  const bool duplicates = !table_row && smi_getint(col(handle, kIdxNonUnique)) == 1;
  struct dictinfo info;
  int32_t count = 0;
  // A count kept at the pair's present version needs no open of the file,
  // unless distinct keys are to be counted.
  int32_t rows = 0;
  const bool known = !(duplicates && number > 0) && known_table_rows(handle, path, &info, &rows);
  const int32_t file = known ? -1 : open_file(handle, path, sizeof path, SMI_MODE_READ);
  if (!known && file < 0) return isam_error(handle, file, path);
  struct Closer {
    RDIHandle* handle;
    int32_t file;
    ~Closer() {
      if (file >= 0) isam_close(handle, file);
    }
  } closer{handle, file};
  if (!known && isam_indexinfo(handle, file, &info, 0) != 0) return isam_error(handle, file, path);
  count = info.di_nrecords;
  // The table row counts the rows a scan reads, not the dictionary's number.
  if (table_row) {
    if (known) {
      count = rows;
    } else if (int32_t rc = count_table_rows(handle, file, path, &count)) {
      return rc;
    }
  }
  if (duplicates && number > 0) {
    const size_t room = static_cast<size_t>(record_size > info.di_recsize ? record_size : info.di_recsize) + 1;
    auto* record = static_cast<char*>(tw_mem_alloc(iterator->mem, room));
    if (record == nullptr) return smi_error(handle, 204);
    memset(record, 0, room);
    struct keydesc key;
    if (isam_indexinfo(handle, file, &key, number) != 0) return isam_error(handle, file, path);
    // One count per key value: after each record, on past every record
    // with its key.
    count = 0;
    int32_t started = isam_start(handle, file, &key, 0, record, ISR_FIRST);
    while (started == 0 && isam_read(handle, file, record, ISR_NEXT) == 0) {
      ++count;
      started = isam_start(handle, file, &key, 0, record, ISR_GREAT);
    }
    if (!isam_not_found(file)) return isam_error(handle, file, path);
    tw_mem_free(iterator->mem, record);
  }

  RDITable* t = handle->smi->system_tables[SMI_INDEX];
  char* row = reinterpret_cast<char*>(t->record);
  if (isam_read(handle, t->id, row, ISR_CURR | ISR_LOCK) != 0) return isam_error(handle, t->id, t->filename);
  smi_putint(count, col(handle, kIdxCardinality));
  rc = isam_rewcurr(handle, t->id, row) != 0 ? isam_error(handle, t->id, t->filename) : 0;
  isam_relcurr(handle, t->id);
  return rc;
}

}  // namespace
}  // namespace tw::schema

using namespace tw::schema;

extern "C" {

int32_t smi_stats(RDIIterator* iterator, const char* catalog, const char* schema, const char* table,
                  int32_t uniqueness, int32_t accuracy) {
  RDIHandle* handle = iterator->handle;
  if (int32_t rc = check_table_names(handle, {catalog, schema, table})) return rc;
  auto* s = static_cast<StatisticsState*>(tw_mem_alloc(iterator->mem, sizeof(StatisticsState)));
  if (s == nullptr) return smi_error(handle, 204);
  s->catalog = copy_name(iterator->mem, catalog);
  s->schema = copy_name(iterator->mem, schema);
  s->table = copy_name(iterator->mem, table);
  if (s->catalog == nullptr || s->schema == nullptr || s->table == nullptr) return smi_error(handle, 204);
  s->uniqueness = uniqueness;
  s->accuracy = accuracy;
  iterator->catalogue_state = s;
  // An exact count rewrites the rows it counts.
  const int32_t mode = iterator->call_kind == kExactCount ? SMI_MODE_UPDATE : SMI_MODE_READ;
  if (int32_t rc = open_catalogue_scan(iterator, SMI_INDEX, smi_stats_fetch, smi_stats_close, mode)) return rc;
  if (int32_t rc = put_table_names(handle, SMI_INDEX, {s->catalog, s->schema, s->table})) return rc;
  // The table-statistics row holds NULL in both ordinals: it comes first.
  smi_null(col(handle, kIdxIndexOrdinal));
  smi_null(col(handle, kIdxColumnOrdinal));
  return start_catalogue_scan(iterator, SMI_INDEX, 1, 4);
}

int32_t smi_stats_fetch(RDIIterator* iterator) {
  RDIHandle* handle = iterator->handle;
  auto* s = static_cast<StatisticsState*>(iterator->catalogue_state);
  if (s == nullptr) return 2;
  for (;;) {
    if (int32_t rc = next_catalogue_row(iterator, SMI_INDEX)) return rc;
    if (!row_of_table(handle, SMI_INDEX, {s->catalog, s->schema, s->table})) return 2;
    bool yes = false;
    if (int32_t rc = visible(iterator, *s, &yes)) return rc;
    if (yes) return iterator->call_kind == kExactCount ? exact_count(iterator, *s) : 0;
  }
}

int32_t smi_stats_close(RDIIterator* iterator) { return close_catalogue_scan(iterator, SMI_INDEX); }

}  // extern "C"
