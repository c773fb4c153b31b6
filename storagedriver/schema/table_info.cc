// Describing a table for the open-table code: an ordinary table from its
// table row, the user's rights and the column and index operations; a
// system table, for the schema's owner only, as a copy of its built-in
// definition under the names the caller wrote.
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "isam/isam_types.h"
#include "storagedriver/driver_errors.h"
#include "storagedriver/dt_libraries.h"
#include "storagedriver/isam_access.h"
#include "storagedriver/schema/nofile_tables.h"
#include "storagedriver/schema/smi_context.h"
#include "storagedriver/schema/system_tables.h"
#include "storagedriver/schema/tables.h"

namespace {

// Positions of the columns in the table system table, counted from 0. They are passed to
// smi_column, so their order must match that table's column order; kCatalog, kSchema and kTable
// are also the three positions read_table_row fills as the search key.
enum TableColumn : int32_t {
  kCatalog = 0, kSchema, kTable, kType, kRemarks, kDirectory, kFilename, kRecordSize,
  kColumnCount, kPrimaryKey, kIndexCount, kIndexSegments, kAttributes
};

constexpr int32_t kVarchar = 12;

struct Right {
  const char* word;
  uint32_t bit;
};
// Each word is what the tableprvcheck slot is asked about, and its bit is what a held right adds
// to privileges. The five bits sum to 31, the value a system table is given outright.
constexpr Right kRights[] = {
    {"SELECT", 1}, {"INSERT", 2}, {"UPDATE", 4}, {"DELETE", 8}, {"REFERENCES", 16}};

// Turns a null name into an empty one, because strnlen and the later string calls need a real
// pointer.
const char* text(const char* name) { return name ? name : ""; }

// Tests catalog, schema and table in that order and stops at the first one too long, posting 801
// with the name and its limit. A catalog of 12 characters fails against 10, while a table name of
// exactly 64 passes.
int32_t check_names(RDIHandle* handle, const char* catalog, const char* schema,
                    const char* table) {
  struct Limit {
    const char* what;
    const char* value;
    size_t size;
  };
  const Limit limits[] = {{"Catalog", catalog, 10}, {"Schema", schema, 10}, {"Table", table, 64}};
  for (const Limit& l : limits) {
    if (strnlen(l.value, RDI_NAME_SIZE) > l.size) {
      smi_error(handle, 801, l.what, l.value, static_cast<int>(l.size));
      return 801;
    }
  }
  return 0;
}

// Cuts a longer name to size - 1 bytes and terminates the result in every case. size must be at
// least 1, since 0 would wrap around in the subtraction.
void copy_name(char* out, size_t size, const char* name) {
  size_t n = strnlen(name, size - 1);
  memcpy(out, name, n);
  out[n] = '\0';
}

// The system table the owner asks for, or -1.
int32_t system_table(RDIHandle* handle, const char* catalog, const char* schema,
                     const char* table) {
  SMIContext* c = handle->smi;
  // Null names are ruled out before strcasecmp, which cannot take them. A null name therefore
  // means an ordinary table here.
  if (catalog == nullptr || schema == nullptr || table == nullptr) return -1;
  if (!smi_is_owner(handle) || strcasecmp(catalog, "tarnwick") != 0 ||
      strcasecmp(schema, "system") != 0)
    return -1;
  uint32_t flags = 0;
  const int32_t n = smi_lookuptable(handle, table, &flags);
  // The sign of n is tested first because it indexes the array. A name that is found but has no
  // definition loaded also gives -1, and the request goes on as one for an ordinary table.
  return n >= 0 && c->system_tables[n] != nullptr ? n : -1;
}

// Gives the iterator a copy with its own record buffers, columns and index parts, so that reading
// rows through it leaves the shared definition's buffers alone. The structure is copied whole
// first, then everything that belongs to the shared definition is replaced.
int32_t describe_system_table(RDIIterator* iterator, tw_mem_handle* memory, int32_t n,
                              const char* catalog, const char* schema, const char* table) {
  RDIHandle* handle = iterator->handle;
  SMIContext* c = handle->smi;
  const RDITable* d = c->system_tables[n];
  RDITable* t = iterator->table;
  *t = *d;
  copy_name(t->catalog, sizeof t->catalog, catalog);
  copy_name(t->schema, sizeof t->schema, schema);
  copy_name(t->table, sizeof t->table, table);
  t->privileges = 31;
  t->current_index = 9999;
  t->id = -1;
  t->openmode = -1;
  t->table_flags = c->table_flags[n];
  // After the structure copy these pointers still lead to the shared definition's memory. Clearing
  // them first means an early return on failed memory leaves none of them pointing there.
  t->record = t->work_record = nullptr;
  t->columns = nullptr;
  t->column_info = nullptr;
  t->index_parts = nullptr;

  const size_t record = static_cast<size_t>(d->record_length) + 1;
  const size_t columns = static_cast<size_t>(d->column_count);
  t->record = static_cast<unsigned char*>(tw_mem_alloc(memory, record));
  t->work_record = static_cast<unsigned char*>(tw_mem_alloc(memory, record));
  // The extra byte keeps the request above zero for a table without columns, so a null answer can
  // be read as lack of memory.
  t->columns = static_cast<RDIColumn*>(tw_mem_alloc(memory, sizeof(RDIColumn) * columns + 1));
  t->column_info =
      static_cast<RDIColumnInfo*>(tw_mem_alloc(memory, sizeof(RDIColumnInfo) * columns + 1));
  if (t->record == nullptr || t->work_record == nullptr || t->columns == nullptr ||
      t->column_info == nullptr)
    return out_of_memory(handle);
  memset(t->record, 0, record);
  memset(t->work_record, 0, record);
  if (columns > 0) {
    memcpy(t->columns, d->columns, sizeof(RDIColumn) * columns);
    memcpy(t->column_info, d->column_info, sizeof(RDIColumnInfo) * columns);
  }
  if (d->index_part_count > 0) {
    const size_t parts = sizeof(RDIIndexPart) * static_cast<size_t>(d->index_part_count);
    t->index_parts = static_cast<RDIIndexPart*>(tw_mem_alloc(memory, parts));
    if (t->index_parts == nullptr) return out_of_memory(handle);
    memcpy(t->index_parts, d->index_parts, parts);
  }

  for (int32_t i = 0; i < d->column_count; ++i) {
    RDIColumn& col = t->columns[i];
    // The copied column still points into the shared record. It is moved to the same offset in
    // this copy, so offset 10 becomes t->record + 10.
    col.data = t->record + col.offset;
    col.column_flags = 31;
    col.descriptor = nullptr;
    col.scratch = nullptr;
    col.info = &t->column_info[i];
    col.owner_table = t;
    if (col.identifier != 0) {
      if (int32_t rc = datatype_load(handle, &col, col.family, col.identifier, "", "")) return rc;
    }
    // Comes after datatype_load so that these routines are the ones that stay, whatever the load
    // has set.
    if (col.sql_type == kVarchar) {
      col.get = smi_varchar_get;
      col.put = smi_varchar_put;
    }
  }
  // Must follow the loop, which could otherwise put the varchar routines back on column 1.
  if (n == SMI_USER) {
    t->columns[1].get = smi_secure_get;
    t->columns[1].put = smi_secure_put;
  }
  if (t->pk_part_count == 0) {
    t->pk_part_count = 1;
    t->primary_key = -1;
  }
  // A catalogue that describes the table (its keys, its row identifier)
  // keeps its own routines: only a query runs the table's rows.
  if (iterator->catalogue_fetch == nullptr) smi_nofile_routines(n, iterator);
  return 0;
}

// The table's row in the table system table, read into its record buffer:
// 0, 4 when there is none (nothing posted), or the posted failure's code.
int32_t read_table_row(RDIHandle* handle, const char* catalog, const char* schema,
                       const char* table) {
  SMIContext* c = handle->smi;
  if (int32_t rc = smi_openfile(handle, SMI_TABLE, SMI_MODE_READ)) return rc;
  RDITable* d = c->system_tables[SMI_TABLE];
  const int32_t file = c->isam_handles[SMI_TABLE];
  // The record buffer is shared by every use of this system table. It is cleared so that nothing
  // of an earlier row remains around the names put in as the key.
  memset(d->record, 0, static_cast<size_t>(d->record_length));
  const char* names[] = {catalog, schema, table};
  for (int32_t i = 0; i < 3; ++i)
    if (int32_t rc = smi_putstr(names[i], smi_column(handle, SMI_TABLE, i))) return rc;
  struct keydesc key;
  char* record = reinterpret_cast<char*>(d->record);
  // Index 1 supplies the key description, the start selects that key, and the equal read does the
  // matching on the names in the record. The first step that fails ends the chain.
  if (isam_indexinfo(handle, file, &key, 1) != 0 ||
      isam_start(handle, file, &key, 0, record, ISR_FIRST) != 0 ||
      isam_read(handle, file, record, ISR_EQUAL) != 0) {
    // Asked before isam_error, so that a missing table answers 4 without an error being posted.
    if (isam_not_found(file)) return 4;
    return isam_error(handle, file, d->filename);
  }
  return 0;
}

// Builds the description in stages that depend on each other: the table row gives names and
// counts, the file may enlarge the record, the arrays are sized from both, and only then do the
// column and index slots run to fill them in.
int32_t describe_table(RDIIterator* iterator, tw_mem_handle* memory, const char* catalog,
                       const char* schema, const char* table) {
  RDIHandle* handle = iterator->handle;
  SMIContext* c = handle->smi;
  RDITable* t = iterator->table;
  if (int32_t rc = read_table_row(handle, catalog, schema, table)) return rc;

  // Reads from the shared record that read_table_row filled, so everything wanted from the row is
  // taken before any slot is called.
  auto column = [&](int32_t i) { return smi_column(handle, SMI_TABLE, i); };
  t->record_length = smi_getint(column(kRecordSize));
  char directory[257], filename[257];
  smi_getstr(column(kDirectory), directory, sizeof directory);
  smi_getstr(column(kFilename), filename, sizeof filename);
  const char separator = handle->path_separator ? handle->path_separator : '/';
  size_t length = strlen(directory);
  // Adds the separator only to a directory that is not empty and lacks one: "data" with file "t1"
  // gives "data/" and "data/t1". An empty directory leaves the bare file name.
  if (length > 0 && directory[length - 1] != separator && length + 1 < sizeof t->directory) {
    directory[length++] = separator;
    directory[length] = '\0';
  }
  // A sum equal to the buffer size is refused too, because the terminator needs the last byte.
  if (length + strlen(filename) >= sizeof t->filename) {
    smi_error(handle, 801, "Filename", filename, static_cast<int>(sizeof t->filename - 1));
    return 801;
  }
  memcpy(t->directory, directory, length + 1);
  memcpy(t->filename, directory, length);
  memcpy(t->filename + length, filename, strlen(filename) + 1);
  // The names are taken from the stored row, and the slots below are called with these rather than
  // with the caller's arguments.
  smi_getstr(column(kCatalog), t->catalog, sizeof t->catalog);
  smi_getstr(column(kSchema), t->schema, sizeof t->schema);
  smi_getstr(column(kTable), t->table, sizeof t->table);
  t->column_count = smi_getint(column(kColumnCount));
  t->primary_key = smi_getint(column(kPrimaryKey));
  t->index_count = smi_getint(column(kIndexCount));
  t->index_part_count = smi_getint(column(kIndexSegments));
  t->table_flags = static_cast<uint32_t>(smi_getint(column(kAttributes)));
  t->pk_part_count = 0;
  t->has_long_data = 0;
  t->privileges = 0;
  // Counts no routine of the driver writes stay out of the sizes below.
  if (t->record_length < 0) t->record_length = 0;
  // Converted to size_t, a count of -1 would become an enormous size.
  if (t->column_count < 0) t->column_count = 0;
  if (t->index_part_count < 0) t->index_part_count = 0;

  // Each held right adds its bit, so SELECT and UPDATE together give 5. At security level 0, or
  // with the slot empty, privileges stays 0.
  if (handle->security_level > 0 && c->ops.tableprvcheck != nullptr) {
    for (const Right& r : kRights) {
      int32_t holds = 0;
      if (int32_t rc = c->ops.tableprvcheck(iterator, t->catalog, t->schema, t->table,
                                            handle->user, r.word, &holds, nullptr))
        return rc;
      if (holds) t->privileges |= r.bit;
    }
  }

  // An id other than -1 means the table already has a file open, and it is not opened a second
  // time.
  if (t->openmode != -1 && t->id == -1) {
    const int32_t fd = open_file(handle, t->filename, sizeof t->filename, t->openmode);
    if (fd >= 0) {
      t->id = fd;
      struct dictinfo info;
      if (isam_indexinfo(handle, fd, &info, 0) != 0) {
        // The error is taken while the file is still open, and id goes back to -1 so that the
        // iterator does not keep a closed handle.
        const int32_t rc = isam_error(handle, fd, t->filename);
        isam_close(handle, fd);
        t->id = -1;
        return rc;
      }
      // The cast reads the size as unsigned 16 bits, so a stored -25536 counts as 40000.
      const int32_t size = static_cast<uint16_t>(info.di_recsize);
      if (size > t->record_length) t->record_length = size;
    }
  }

  // Sized only after the file had its chance to raise the length: 100 in the row and 120 in the
  // file give a buffer of 121 bytes.
  const size_t record = static_cast<size_t>(t->record_length) + 1;
  const size_t columns = static_cast<size_t>(t->column_count);
  t->record = static_cast<unsigned char*>(tw_mem_alloc(memory, record));
  t->columns = static_cast<RDIColumn*>(tw_mem_alloc(memory, sizeof(RDIColumn) * columns + 1));
  t->column_info =
      static_cast<RDIColumnInfo*>(tw_mem_alloc(memory, sizeof(RDIColumnInfo) * columns + 1));
  if (t->record == nullptr || t->columns == nullptr || t->column_info == nullptr)
    return out_of_memory(handle);
  memset(t->record, 0, record);
  memset(t->columns, 0, sizeof(RDIColumn) * columns);
  memset(t->column_info, 0, sizeof(RDIColumnInfo) * columns);

  if (c->ops.columninfo == nullptr) {
    smi_error(handle, 700, "COLUMN INFO", handle->info.name);
    return 700;
  }
  if (int32_t rc = c->ops.columninfo(iterator, t->catalog, t->schema, t->table)) return rc;
  // The parts are allocated and cleared before indexinfo is called, and a table with no index
  // parts skips that slot altogether.
  if (t->index_part_count != 0) {
    const size_t parts = sizeof(RDIIndexPart) * static_cast<size_t>(t->index_part_count);
    t->index_parts = static_cast<RDIIndexPart*>(tw_mem_alloc(memory, parts));
    if (t->index_parts == nullptr) return out_of_memory(handle);
    memset(t->index_parts, 0, parts);
    if (c->ops.indexinfo == nullptr) {
      smi_error(handle, 700, "INDEX INFO", handle->info.name);
      return 700;
    }
    if (int32_t rc = c->ops.indexinfo(iterator, t->catalog, t->schema, t->table)) return rc;
  }
  // The count was set to 0 above and nothing here raises it, so 0 now means the slots recorded no
  // key. Such a table is described with one part and primary_key -1, as system tables are.
  if (t->pk_part_count == 0) {
    t->pk_part_count = 1;
    t->primary_key = -1;
  }
  return 0;
}

}  // namespace

// Checks the name lengths, then lets system_table choose between the two descriptions. Without a
// schema context or a table to fill it answers 4 and posts nothing.
int32_t smi_tableinfo(RDIIterator* iterator, tw_mem_handle* memory, const char* catalog,
                      const char* schema, const char* table, int32_t, int32_t*) {
  RDIHandle* handle = iterator->handle;
  if (handle->smi == nullptr || iterator->table == nullptr) return 4;
  if (int32_t rc = check_names(handle, text(catalog), text(schema), text(table))) return rc;
  // Takes the names as the caller passed them, because system_table treats null differently from
  // an empty name.
  const int32_t n = system_table(handle, catalog, schema, table);
  if (n >= 0) return describe_system_table(iterator, memory, n, catalog, schema, table);
  return describe_table(iterator, memory, text(catalog), text(schema), text(table));
}
