// The index rows of the dictionary's tables: key 1 of the index table
// (CATALOG, SCHEMA, TABLE, INDEX_ORDINAL, COLUMN_ORDINAL) walks a table's
// indexes in order, key 2 (INDEX_QUALIFIER, INDEX_NAME, duplicates allowed)
// finds an index by name. The table row is locked while an index is created
// or dropped, so one table's numbering never changes twice at once.
#include "storagedriver/schema/indexes.h"

#include <string.h>

#include "isam/isam_types.h"
#include "storagedriver/isam_access.h"
#include "storagedriver/schema/dictionary_fields.h"
#include "storagedriver/schema/smi_context.h"
#include "storagedriver/schema/system_tables.h"

namespace tw::schema {
namespace {

constexpr int32_t kNotIndexable = 65535;
constexpr int32_t kDescending = 128;

RDIColumn* idx(RDIHandle* handle, int32_t field) {
  return dictionary_field(handle, SMI_INDEX, field);
}
RDIColumn* tab(RDIHandle* handle, int32_t field) {
  return dictionary_field(handle, SMI_TABLE, field);
}

int32_t index_file(RDIHandle* handle) { return handle->smi->isam_handles[SMI_INDEX]; }
char* index_record(RDIHandle* handle) { return dictionary_record(handle, SMI_INDEX); }

int32_t fail(RDIHandle* handle) {
  return isam_error(handle, index_file(handle), handle->smi->system_tables[SMI_INDEX]->filename);
}

// The index name's qualifier and name checked against their limits.
int32_t check_index_name(RDIHandle* handle, const RDIIndexName* index) {
  if (int32_t rc = check_length(handle, "Index Qualifier", index->schema, 64)) return rc;
  return check_length(handle, "Index name", index->name, 64);
}

// Positions the index file on key 2 at the first row of the qualifier and
// name: 0, 1 when there is none, or the posted failure's code.
int32_t start_on_name(RDIHandle* handle, const char* qualifier, const char* name) {
  clear_record(handle, SMI_INDEX);
  smi_putstr(qualifier, idx(handle, kIdxQualifier));
  smi_putstr(name, idx(handle, kIdxName));
  return start_key(handle, SMI_INDEX, 2, ISR_EQUAL);
}

bool row_has_name(RDIHandle* handle, const char* qualifier, const char* name) {
  char value[80];
  field_text(handle, SMI_INDEX, kIdxQualifier, value, sizeof value);
  if (strcmp(value, qualifier) != 0) return false;
  field_text(handle, SMI_INDEX, kIdxName, value, sizeof value);
  return strcmp(value, name) == 0;
}

// Whether the table already has an index of the name under the qualifier.
// Two indexes of one name on one table could not be told apart when one of
// them is dropped. 0 (none), 1 (there is one), or the failure's code.
int32_t name_taken(RDIHandle* handle, const TableNames& names, const char* qualifier,
                   const char* name) {
  int32_t rc = start_on_name(handle, qualifier, name);
  if (rc == 1) return 0;
  if (rc != 0) return rc;
  for (;;) {
    if (isam_read(handle, index_file(handle), index_record(handle), ISR_NEXT) != 0) {
      if (isam_not_found(index_file(handle))) return 0;
      return fail(handle);
    }
    if (!row_has_name(handle, qualifier, name)) return 0;
    if (row_of_table(handle, SMI_INDEX, names)) return 1;
  }
}

struct Counts {
  int32_t primary_key;
  int32_t index_count;
  int32_t index_segments;
};

Counts read_counts(RDIHandle* handle) {
  return {smi_getint(tab(handle, kTabPrimaryKey)), smi_getint(tab(handle, kTabIndexCount)),
          smi_getint(tab(handle, kTabIndexSegments))};
}

void put_counts(RDIHandle* handle, const Counts& counts) {
  smi_putint(counts.primary_key, tab(handle, kTabPrimaryKey));
  smi_putint(counts.index_count, tab(handle, kTabIndexCount));
  smi_putint(counts.index_segments, tab(handle, kTabIndexSegments));
}

// 600 for a column that is not the table's or cannot be indexed.
int32_t check_indexable(RDIIterator* iterator, const RDIIndexColumn& item) {
  const RDITable* t = iterator->table;
  const int32_t id = item.column_id;
  if (t == nullptr || id < 1 || id > t->column_count ||
      t->columns[id - 1].index_type == kNotIndexable) {
    smi_error(iterator->handle, 600, item.column_name);
    return 600;
  }
  return 0;
}

// Writes the index's row of column i (from 1); the column is checked.
int32_t write_index_row(RDIIterator* iterator, const TableNames& names, const RDIIndexName* index,
                        const RDIIndexColumn& item, int32_t i, int32_t key_number, bool unique,
                        bool primary, int32_t ordinal) {
  RDIHandle* handle = iterator->handle;
  const RDITable* t = iterator->table;
  const int32_t id = item.column_id;
  const bool descending = item.direction == 0;
  clear_record(handle, SMI_INDEX);
  smi_putint(key_number, idx(handle, kIdxIsamKeyNumber));
  if (int32_t rc = put_table_names(handle, SMI_INDEX, names)) return rc;
  smi_putint(unique ? 0 : 1, idx(handle, kIdxNonUnique));
  smi_putstr(index->schema, idx(handle, kIdxQualifier));
  smi_putstr(index->name, idx(handle, kIdxName));
  smi_putint(primary ? 2 : 3, idx(handle, kIdxType));
  smi_putint(ordinal, idx(handle, kIdxIndexOrdinal));
  if (int32_t rc = smi_putstr(item.column_name, idx(handle, kIdxColumnName))) return rc;
  smi_putstr(descending ? "D" : "A", idx(handle, kIdxAscOrDesc));
  smi_putint(t->columns[id - 1].index_type + (descending ? kDescending : 0),
             idx(handle, kIdxIsamSegmentType));
  smi_null(idx(handle, kIdxFilterCondition));
  smi_putint(i, idx(handle, kIdxColumnOrdinal));
  smi_putint(id, idx(handle, kIdxColumnId));
  smi_putint(primary ? 1 : 0, idx(handle, kIdxPrimary));
  smi_putint(0, idx(handle, kIdxCardinality));
  smi_putint(0, idx(handle, kIdxPages));
  if (isam_write(handle, index_file(handle), index_record(handle)) != 0) return fail(handle);
  return 0;
}

// Deletes the index's rows of the table (those of the first ordinal found
// under the qualifier and name). 0 with the ordinal (0: no rows) and key
// number, or the failure's code.
int32_t delete_index_rows(RDIHandle* handle, const TableNames& names, const RDIIndexName* index,
                          int32_t* ordinal, int32_t* key_number, Counts& counts) {
  const int32_t file = index_file(handle);
  int32_t rc = start_on_name(handle, index->schema, index->name);
  if (rc == 1) return fail(handle);
  if (rc != 0) return rc;
  for (;;) {
    if (isam_read(handle, file, index_record(handle), ISR_NEXT | ISR_LOCK) != 0) {
      if (isam_not_found(file)) return 0;
      return fail(handle);
    }
    if (!row_has_name(handle, index->schema, index->name)) {
      isam_relcurr(handle, file);
      return 0;
    }
    const int32_t row_ordinal = smi_getint(idx(handle, kIdxIndexOrdinal));
    if (!row_of_table(handle, SMI_INDEX, names) || (*ordinal != 0 && row_ordinal != *ordinal)) {
      isam_relcurr(handle, file);
      continue;
    }
    if (*ordinal == 0) {
      *ordinal = row_ordinal;
      *key_number = smi_getint(idx(handle, kIdxIsamKeyNumber));
    }
    rc = isam_delcurr(handle, file) != 0 ? fail(handle) : 0;
    isam_relcurr(handle, file);
    if (rc != 0) return rc;
    --counts.index_segments;
  }
}

// Moves the table's indexes after the dropped one down one ordinal. Their
// ISAM key numbers stay: whether the file loses a key is decided with the
// file (smi_indexkeydeleted follows it).
int32_t renumber_indexes(RDIHandle* handle, const TableNames& names, int32_t dropped) {
  return change_table_rows(handle, SMI_INDEX, names, [&](int32_t file) -> int32_t {
    const int32_t ordinal = smi_getint(idx(handle, kIdxIndexOrdinal));
    if (ordinal <= dropped) return 0;
    // The ordinal is part of key 1: the row is written again under its new key.
    smi_putint(ordinal - 1, idx(handle, kIdxIndexOrdinal));
    if (isam_delcurr(handle, file) != 0 || isam_write(handle, file, index_record(handle)) != 0)
      return fail(handle);
    return 0;
  });
}

// Lowers by one the ISAM key number of every index row of the table above
// the deleted key, as the file's later keys move down.
int32_t lower_key_numbers(RDIHandle* handle, const TableNames& names, int32_t deleted) {
  return change_table_rows(handle, SMI_INDEX, names, [&](int32_t file) -> int32_t {
    const int32_t key = smi_getint(idx(handle, kIdxIsamKeyNumber));
    if (key <= deleted) return 0;
    smi_putint(key - 1, idx(handle, kIdxIsamKeyNumber));
    if (isam_rewcurr(handle, file, index_record(handle)) != 0) return fail(handle);
    return 0;
  });
}

}  // namespace
}  // namespace tw::schema

using namespace tw::schema;

extern "C" {

int32_t smi_indexcreate(RDIIterator* iterator, RDITableInfo* table, RDIIndexName* index,
                        int32_t unique, int32_t column_count, RDIIndexColumn* columns) {
  RDIHandle* handle = iterator->handle;
  const TableNames names{table->catalog, table->schema, table->name};
  if (int32_t rc = check_table_names(handle, names)) return rc;
  if (int32_t rc = check_length(handle, "Index", index->name, 64)) return rc;
  const int32_t key_number = column_count > 0 ? columns[0].key_number : 0;
  if (int32_t rc = lock_table_row(handle, names)) return rc;
  Counts counts = read_counts(handle);
  int32_t rc = smi_openfile(handle, SMI_INDEX, SMI_MODE_UPDATE);
  if (rc == 0) rc = name_taken(handle, names, index->schema, index->name);
  if (rc == 1) {
    smi_error(handle, 502);
    rc = 502;
  }
  // Every column is checked before the first row is written: rows of an
  // index that was refused would hold its ordinal, and the table's next
  // index could not be recorded.
  for (int32_t i = 0; rc == 0 && i < column_count; ++i) rc = check_indexable(iterator, columns[i]);
  const int32_t ordinal = counts.index_count + 1;
  const bool primary = unique == 0 && counts.primary_key == 0;
  for (int32_t i = 0; rc == 0 && i < column_count; ++i) {
    rc = write_index_row(iterator, names, index, columns[i], i + 1, key_number, unique == 0,
                         primary, ordinal);
    if (rc == 0) ++counts.index_segments;
  }
  if (rc != 0) {
    release_table_row(handle);
    return rc;
  }
  counts.index_count = ordinal;
  if (primary) counts.primary_key = key_number;
  put_counts(handle, counts);
  return rewrite_table_row(handle);
}

int32_t smi_indexlookup(RDIIterator* iterator, RDIIndexName* index, RDITableInfo* table) {
  RDIHandle* handle = iterator->handle;
  if (int32_t rc = check_index_name(handle, index)) return rc;
  if (int32_t rc = smi_openfile(handle, SMI_INDEX, SMI_MODE_READ)) return rc;
  int32_t rc = start_on_name(handle, index->schema, index->name);
  if (rc == 0 && isam_read(handle, index_file(handle), index_record(handle), ISR_NEXT) != 0)
    rc = isam_not_found(index_file(handle)) ? 1 : fail(handle);
  if (rc == 1) {
    smi_error(handle, 503);
    return 503;
  }
  if (rc != 0) return rc;
  char value[80];
  field_text(handle, SMI_INDEX, kIdxCatalog, value, sizeof value);
  strcpy(table->catalog, value);
  field_text(handle, SMI_INDEX, kIdxSchema, value, sizeof value);
  strcpy(table->schema, value);
  field_text(handle, SMI_INDEX, kIdxTable, value, sizeof value);
  strcpy(table->name, value);
  return 0;
}

int32_t smi_indexdrop(RDIIterator* iterator, RDIIndexName* index, RDITableInfo* table,
                      int32_t* key_number) {
  RDIHandle* handle = iterator->handle;
  const TableNames names{table->catalog, table->schema, table->name};
  if (int32_t rc = check_table_names(handle, names)) return rc;
  if (int32_t rc = check_index_name(handle, index)) return rc;
  *key_number = 0;
  if (int32_t rc = lock_table_row(handle, names)) return rc;
  Counts counts = read_counts(handle);
  int32_t dropped = 0;
  int32_t rc = smi_openfile(handle, SMI_INDEX, SMI_MODE_UPDATE);
  if (rc == 0) rc = delete_index_rows(handle, names, index, &dropped, key_number, counts);
  if (rc == 0 && dropped != 0) rc = renumber_indexes(handle, names, dropped);
  if (rc != 0 || dropped == 0) {
    release_table_row(handle);
    return rc;
  }
  --counts.index_count;
  if (dropped < counts.primary_key) --counts.primary_key;
  put_counts(handle, counts);
  return rewrite_table_row(handle);
}

int32_t smi_indexkeydeleted(RDIIterator* iterator, RDITableInfo* table, int32_t key_number) {
  RDIHandle* handle = iterator->handle;
  const TableNames names{table->catalog, table->schema, table->name};
  if (int32_t rc = check_table_names(handle, names)) return rc;
  if (key_number < 1) return 0;
  if (int32_t rc = smi_openfile(handle, SMI_INDEX, SMI_MODE_UPDATE)) return rc;
  return lower_key_numbers(handle, names, key_number);
}

int32_t smi_indexinfo(RDIIterator* iterator, const char* catalog, const char* schema,
                      const char* table) {
  RDIHandle* handle = iterator->handle;
  const TableNames names{catalog, schema, table};
  if (int32_t rc = check_table_names(handle, names)) return rc;
  RDITable* t = iterator->table;
  if (t->index_part_count < 1) return 0;
  if (int32_t rc = smi_openfile(handle, SMI_INDEX, SMI_MODE_READ)) return rc;
  clear_record(handle, SMI_INDEX);
  if (int32_t rc = put_table_names(handle, SMI_INDEX, names)) return rc;
  smi_putint(1, idx(handle, kIdxIndexOrdinal));
  int32_t rc = start_key(handle, SMI_INDEX, 1, ISR_GTEQ);
  if (rc == 1) return fail(handle);
  if (rc != 0) return rc;
  for (int32_t j = 0; j < t->index_part_count; ++j) {
    if (isam_read(handle, index_file(handle), index_record(handle), ISR_NEXT) != 0)
      return fail(handle);
    RDIIndexPart& part = t->index_parts[j];
    part.primary = smi_getint(idx(handle, kIdxPrimary));
    part.non_unique = static_cast<int16_t>(smi_getint(idx(handle, kIdxNonUnique)));
    part.index_number = smi_getint(idx(handle, kIdxIndexOrdinal));
    part.isam_key_number = smi_getint(idx(handle, kIdxIsamKeyNumber));
    part.column_id = smi_getint(idx(handle, kIdxColumnId));
    part.segment_type = smi_getint(idx(handle, kIdxIsamSegmentType));
    if (part.primary) ++t->pk_part_count;
  }
  return 0;
}

}  // extern "C"
