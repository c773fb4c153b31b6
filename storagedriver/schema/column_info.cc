// Loading a table's column records from the column table, and the
// counters of auto-incrementing columns, whose rows are read with a record
// lock so that two inserts never get one value.
#include <string.h>

#include "isam/isam_types.h"
#include "storagedriver/dt_libraries.h"
#include "storagedriver/engine_callbacks.h"
#include "storagedriver/isam_access.h"
#include "storagedriver/schema/columns.h"
#include "storagedriver/schema/dictionary_fields.h"
#include "storagedriver/schema/smi_context.h"
#include "storagedriver/schema/system_tables.h"

namespace tw::schema {
namespace {

RDIColumn* col(RDIHandle* handle, int32_t field) {
  return dictionary_field(handle, SMI_COLUMN, field);
}

// Pairs the open handle of the column table with its filename for isam_error, whose code the
// callers pass on. read_column_row and the counter rewrite both end here.
int32_t fail(RDIHandle* handle) {
  SMIContext* c = handle->smi;
  return isam_error(handle, c->isam_handles[SMI_COLUMN], c->system_tables[SMI_COLUMN]->filename);
}

// The destination must hold TW_RDI_NAME bytes. A longer name is cut to TW_RDI_NAME - 1 characters,
// so the terminator fits, and a null name gives an empty text.
void copy_name(char* out, const char* name) {
  const size_t n = strnlen(name ? name : "", TW_RDI_NAME - 1);
  memcpy(out, name ? name : "", n);
  out[n] = '\0';
}

// Reads the column row of the table at the ordinal (with the lock bits of
// mode): 0, or the code of the posted ISAM failure (a missing row included).
int32_t read_column_row(RDIHandle* handle, const TableNames& names, int32_t ordinal,
                        int32_t mode) {
  // The record buffer serves as the search key as well as the place the row lands in, so what the
  // previous row left there is cleared before the names and the ordinal are put.
  clear_record(handle, SMI_COLUMN);
  if (int32_t rc = put_table_names(handle, SMI_COLUMN, names)) return rc;
  smi_putint(ordinal, col(handle, kColOrdinalPosition));
  // The start chooses key 1 and does not search for the row; the read below finds it from the
  // values in the buffer.
  int32_t rc = start_key(handle, SMI_COLUMN, 1, ISR_FIRST);
  // start_key posts its other failures itself but answers 1 without posting, so that case still
  // has to go through fail.
  if (rc == 1) return fail(handle);
  if (rc != 0) return rc;
  const int32_t file = handle->smi->isam_handles[SMI_COLUMN];
  if (isam_read(handle, file, dictionary_record(handle, SMI_COLUMN), mode) != 0)
    return fail(handle);
  return 0;
}

// The engine-facing description of the column in the buffer.
int32_t describe(RDIHandle* handle, RDIColumnInfo& info, int32_t ordinal, int32_t sql_type) {
  // The callback supplies the general description of the SQL type. The row's own values are then
  // laid over it, so this call has to come first.
  if (CBGetExtendInfo(handle, &info.type_info, sql_type) != 0) {
    smi_error(handle, 504);
    return 504;
  }
  extended_type_info& t = info.type_info;
  const int32_t size = smi_getint(col(handle, kColColumnSize));
  // The display width follows from the column size. A size of 10 shows as 10 for types 1 and 12,
  // as 12 for types 2 and 3, and as 20 for types -2 and -3. Other types keep the width the
  // callback gave.
  switch (sql_type) {
    case 1: case 12: t.display_size = size; break;
    case 2: case 3: t.display_size = size + 2; break;
    case -2: case -3: t.display_size = size * 2; break;
    default: break;
  }
  // A type 4 column counts as auto-incrementing when its row holds a nonzero increment; a NULL
  // increment reads as 0 and leaves the column ordinary.
  if (sql_type == 4 && smi_getint(col(handle, kColIncrement)) != 0) {
    t.auto_unique = 1;
    strcpy(t.local_type_name, "INTEGER AUTONUMBER");
  }
  t.column_size = size;
  const int32_t octets = smi_getint(col(handle, kColCharOctetLength));
  // An octet length of 0, which is also what a NULL field reads as, means that none is recorded,
  // and the buffer length stands in for it.
  t.length = octets != 0 ? octets : smi_getint(col(handle, kColBufferLength));
  t.scale = smi_getint(col(handle, kColScale));
  t.precision = smi_getint(col(handle, kColPrecision));
  t.nullable = smi_getint(col(handle, kColNullable));
  info.column_id = ordinal;
  return 0;
}

// Column record i (from 1) of the table from the row in the buffer.
int32_t load_column(RDIIterator* iterator, RDITable* table, int32_t i) {
  RDIHandle* handle = iterator->handle;
  SMIContext* ctx = handle->smi;
  RDIColumn& c = table->columns[i - 1];
  RDIColumnInfo& info = table->column_info[i - 1];
  // Both records are cleared first, so a member that is not set below is zero and nothing from an
  // earlier load survives.
  memset(&c, 0, sizeof c);
  memset(&info, 0, sizeof info);
  char text[256];
  field_text(handle, SMI_COLUMN, kColColumn, text, sizeof text);
  copy_name(info.column, text);
  field_text(handle, SMI_COLUMN, kColCatalog, text, sizeof text);
  copy_name(info.catalog, text);
  field_text(handle, SMI_COLUMN, kColSchema, text, sizeof text);
  copy_name(info.schema, text);
  field_text(handle, SMI_COLUMN, kColTable, text, sizeof text);
  copy_name(info.table, text);

  c.column_id = smi_getint(col(handle, kColOrdinalPosition));
  c.column_kind = 0;
  c.sql_type = smi_getint(col(handle, kColDatatype));
  c.nullable = smi_getint(col(handle, kColNullable));
  c.offset = smi_getint(col(handle, kColOffset));
  c.buffer_length = smi_getint(col(handle, kColBufferLength));
  c.data_length = smi_getint(col(handle, kColDataLength));
  c.field_length = smi_getint(col(handle, kColFieldLength));
  c.index_length = smi_getint(col(handle, kColIndexLength));
  c.index_offset = smi_getint(col(handle, kColIndexOffset));
  c.index_type = smi_getint(col(handle, kColIndexType));
  c.index_operators = static_cast<uint32_t>(smi_getint(col(handle, kColIndexOperators)));
  c.family = smi_getint(col(handle, kColDatatypeFamily));
  c.identifier = smi_getint(col(handle, kColDatatypeIdentifier));
  field_text(handle, SMI_COLUMN, kColDatatypeGroup, c.datatype_group, sizeof c.datatype_group);
  field_text(handle, SMI_COLUMN, kColDatatypeName, c.datatype_name, sizeof c.datatype_name);
  field_text(handle, SMI_COLUMN, kColColumnDefault, c.default_value, sizeof c.default_value);
  field_text(handle, SMI_COLUMN, kColDatatypeAttributes, c.attributes, sizeof c.attributes);
  // A field that does not lie inside the record would be read and written
  // outside the table's record buffer.
  if (c.offset < 0 || c.data_length < 0 ||
      static_cast<int64_t>(c.offset) + c.data_length > table->record_length) {
    // The end of the field is summed in 64 bits, so a large offset cannot wrap past the test. In a
    // record of 100 bytes, offset 96 with length 4 just fits, while length 5 ends at 101 and is
    // refused.
    smi_error(handle, 513, info.column, c.offset, c.data_length, table->record_length);
    return 513;
  }
  // The column points into the table's record buffer and has no storage of its own. Without a
  // buffer the pointer stays null.
  c.data = table->record != nullptr ? table->record + c.offset : nullptr;
  c.table_directory = table->directory;
  c.put_flag = 0;
  c.info = &info;
  c.owner = handle;
  c.owner_table = table;
  if (c.sql_type == -1 || c.sql_type == -4) table->has_long_data = 1;
  // describe still reads the column row from the shared buffer, so it must run before the next row
  // is read over it.
  if (int32_t rc = describe(handle, info, i, c.sql_type)) return rc;
  // The binding is looked up by the family, identifier, group and name copied above, and the
  // record handed over already has its data pointer and owner set.
  if (int32_t rc = datatype_load(handle, &c, c.family, c.identifier, c.datatype_group,
                                 c.datatype_name))
    return rc;
  c.next_counter = ctx->ops.columnnextcounter;
  c.column_flags = 0;
  // Below level 2 the flags stay 0 and no check is made. At level 2 a user with both rights gets 4
  // | 16 = 20.
  if (handle->security_level > 1 && ctx->ops.colprvcheck != nullptr) {
    const struct {
      const char* word;
      uint32_t flag;
    } rights[] = {{"UPDATE", 4}, {"REFERENCES", 16}};
    for (const auto& right : rights) {
      int32_t holds = 0;
      if (int32_t rc = ctx->ops.colprvcheck(iterator, info.catalog, info.schema, info.table,
                                            info.column, right.word, &holds, nullptr))
        return rc;
      if (holds) c.column_flags |= right.flag;
    }
  }
  return 0;
}

}  // namespace
}  // namespace tw::schema

using namespace tw::schema;

extern "C" {

int32_t smi_columninfo(RDIIterator* iterator, const char* catalog, const char* schema,
                       const char* table) {
  RDIHandle* handle = iterator->handle;
  const TableNames names{catalog, schema, table};
  if (int32_t rc = check_table_names(handle, names)) return rc;
  if (int32_t rc = smi_openfile(handle, SMI_COLUMN, SMI_MODE_READ)) return rc;
  RDITable* t = iterator->table;
  // The rows share one record buffer, so each is copied out by load_column before the next is
  // read. Every ordinal is looked up by key, which makes a gap in the numbering a failure and not
  // a skipped column.
  for (int32_t i = 1; i <= t->column_count; ++i) {
    if (int32_t rc = read_column_row(handle, names, i, ISR_EQUAL)) return rc;
    if (int32_t rc = load_column(iterator, t, i)) return rc;
  }
  if (handle->smi->keep_open == 0) smi_closefile(handle->smi, SMI_COLUMN);
  return 0;
}

// With COUNTER 5 and INCREMENT 1, a call without a supplied value gives 5 and stores 6. Supplying
// 9 gives 9 and stores 10, and supplying 5 gives 5 and stores 6. Supplying 3 gives 3 and leaves
// the row at 5.
int32_t smi_columnnextcounter(RDIColumn* column, int32_t* value, int32_t supplied) {
  RDIHandle* handle = column->owner;
  const RDITable* owner = column->owner_table;
  const TableNames names{owner->catalog, owner->schema, owner->table};
  if (int32_t rc = smi_openfile(handle, SMI_COLUMN, SMI_MODE_UPDATE)) return rc;
  // From here the row is locked, and every later exit has to release it.
  if (int32_t rc = read_column_row(handle, names, column->column_id, ISR_EQUAL | ISR_LOCK))
    return rc;
  const int32_t file = handle->smi->isam_handles[SMI_COLUMN];
  const int32_t counter = smi_getint(col(handle, kColCounter));
  int32_t step = smi_getint(col(handle, kColIncrement));
  // With a step of 0 the counter would stand still and the next insert would get the same value.
  if (step == 0) step = 1;
  int32_t out = counter;
  // Zero and negative values count as not supplied, so the counter decides.
  if (supplied > 0) {
    if (supplied < counter) {
      *value = supplied;
      // The value lies below the counter, which will not hand it out again while counting upwards,
      // so the row is released without a rewrite.
      isam_relcurr(handle, file);
      return 0;
    }
    out = supplied;
  }
  int32_t next = 0;
  // At 2147483647 a step of 1 overflows. The call then fails with the row unchanged and *value not
  // set.
  if (__builtin_add_overflow(out, step, &next)) {
    // The counter cannot move past the value: a later insert would get it
    // (or a wrapped one) again.
    isam_relcurr(handle, file);
    smi_error(handle, 521, column->info ? column->info->column : "NO NAME");
    return 521;
  }
  smi_putint(next, col(handle, kColCounter));
  int32_t rc = 0;
  // The failure is posted before the release makes another ISAM call on the same file.
  if (isam_rewcurr(handle, file, dictionary_record(handle, SMI_COLUMN)) != 0) rc = fail(handle);
  isam_relcurr(handle, file);
  // The value is handed out after the new counter is stored, so a failed rewrite cannot leave the
  // caller with a number the dictionary still offers to others.
  if (rc == 0) *value = out;
  return rc;
}

}  // extern "C"
