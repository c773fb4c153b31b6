// The description of a product table: its "dbtable" record in the
// company's location, its file and record length, the user's rights, and
// the counts of columns and index parts the column and key dictionaries
// then fill; and the row-id column's conversions.
#include <stdlib.h>
#include <string.h>

#include "isam/isam_types.h"
#include "storagedriver/driver_errors.h"
#include "storagedriver/isam_access.h"
#include "storagedriver/schema/pelago_adapter.h"
#include "storagedriver/schema/pelago_tables.h"
#include "storagedriver/schema/rights.h"
#include "storagedriver/schema/smi_context.h"
#include "storagedriver/string_helpers.h"

namespace {

// "dbtable" fields.
constexpr int32_t kNameWidth = 20;
constexpr int32_t kUniqueIdFlag = 82;
constexpr int32_t kRecordLength = 136;
constexpr int32_t kColumnCount = 141;
// "dbkey" fields.
constexpr int32_t kKeyParts = 49;
constexpr int32_t kMaxKeyParts = 8;
// Company codes are at most 9 characters.
constexpr int32_t kCodeWidth = 10;

struct Right {
  const char* word;
  uint32_t bit;
};
constexpr Right kRights[] = {
    {"SELECT", 1}, {"INSERT", 2}, {"UPDATE", 4}, {"DELETE", 8}, {"REFERENCES", 16}};

PelagoContext* adapter_of(RDIHandle* handle) {
  return static_cast<PelagoContext*>(handle->smi ? handle->smi->adapter : nullptr);
}

int32_t digits(const unsigned char* record, int32_t offset) {
  char text[8];
  memcpy(text, record + offset, 5);
  text[5] = '\0';
  return atoi(text);
}

// Counts the keys of the table in "dbkey" and their parts. 0, 4 when the
// key dictionary has no key at or after the table's name, or an error.
int32_t count_keys(RDIHandle* handle, const char* name, RDITable* t) {
  SMIContext* c = handle->smi;
  if (int32_t rc = smi_openfile(handle, SMI_INDEX, SMI_MODE_READ)) return rc;
  RDITable* keys = c->system_tables[SMI_INDEX];
  int32_t file = c->isam_handles[SMI_INDEX];
  unsigned char* record = keys->work_record;
  char* text = reinterpret_cast<char*>(record);
  pelagoputstr(name, record, kNameWidth, 0);
  pelago_name_in(adapter_of(handle), text, kNameWidth);
  memset(record + kNameWidth, ' ', 20);
  record[40] = '\0';
  unsigned char wanted[kNameWidth];
  memcpy(wanted, record, kNameWidth);
  if (isam_indexinfo(handle, file, &keys->current_key, 1) != 0 ||
      isam_start(handle, file, &keys->current_key, 0, text, ISR_GTEQ) != 0) {
    if (isam_not_found(file)) return 4;
    return isam_error(handle, file, keys->filename);
  }
  while (isam_read(handle, file, text, ISR_NEXT) == 0) {
    if (memcmp(record, wanted, kNameWidth) != 0) return 0;
    int32_t parts = digits(record, kKeyParts);
    if (parts < 0) parts = 0;
    if (parts > kMaxKeyParts) parts = kMaxKeyParts;
    ++t->index_count;
    t->index_part_count += parts;
  }
  if (isam_not_found(file)) return 0;
  return isam_error(handle, file, keys->filename);
}

// The data file the description opened, closed on every way out unless
// handed to the table.
struct OpenedData {
  RDIHandle* handle;
  int32_t file;
  ~OpenedData() {
    if (file >= 0) isam_close(handle, file);
  }
  int32_t release() {
    const int32_t f = file;
    file = -1;
    return f;
  }
};

}  // namespace

extern "C" {

int32_t pelago_tableinfo(RDIIterator* iterator, tw_mem_handle* memory, const char*,
                         const char* schema_name, const char* table_name, int32_t flag, int32_t*) {
  RDIHandle* handle = iterator->handle;
  SMIContext* c = handle->smi;
  PelagoContext* a = adapter_of(handle);
  RDITable* t = iterator->table;
  if (a == nullptr || t == nullptr || table_name == nullptr) return 4;

  const char* schema = schema_name ? schema_name : "";
  if (a->one_company && a->default_company[0] != '\0')
    schema = a->default_company;
  else if (schema[0] == '\0')
    schema = a->default_company;
  // A name longer than the dictionary's field or a company code is no
  // table of Pelago, never the one its first characters name.
  if (strlen(table_name) > static_cast<size_t>(kNameWidth) ||
      strlen(schema) >= static_cast<size_t>(kCodeWidth))
    return 4;

  if (int32_t rc = smi_openfile(handle, SMI_TABLE, SMI_MODE_READ)) return rc;
  RDITable* dictionary = c->system_tables[SMI_TABLE];
  int32_t file = c->isam_handles[SMI_TABLE];
  unsigned char* record = dictionary->work_record;
  char* text = reinterpret_cast<char*>(record);
  pelagoputstr(table_name, record, kNameWidth + 1, 1);
  pelago_name_in(a, text, kNameWidth + 1);
  if (isam_indexinfo(handle, file, &dictionary->current_key, 1) != 0 ||
      isam_start(handle, file, &dictionary->current_key, 0, text, ISR_FIRST) != 0 ||
      isam_read(handle, file, text, ISR_EQUAL) != 0) {
    if (isam_not_found(file)) return 4;
    return isam_error(handle, file, dictionary->filename);
  }

  char code[kCodeWidth + 1];
  pelagoputstr(schema, reinterpret_cast<unsigned char*>(code), kCodeWidth, 1);
  pelago_name_in(a, code, kCodeWidth);
  for (size_t n = strlen(code); n > 0 && code[n - 1] == ' ';) code[--n] = '\0';
  char path[256];
  if (check_table_file_at(handle, code, record, path, sizeof path) == 0) return 4;

  t->record_length = digits(record, kRecordLength);
  snprintf(t->filename, 256, "%s", path);
  int32_t data = open_file(handle, t->filename, sizeof t->filename, 0);
  if (data < 0) return isam_error(handle, data, t->filename);
  OpenedData opened{handle, data};
  struct dictinfo info;
  if (isam_indexinfo(handle, data, &info, 0) != 0) return isam_error(handle, data, t->filename);
  // Described to be read: the file just opened (mode 0) serves the read,
  // rather than being closed here and opened again.
  if (flag == 0) isam_close(handle, opened.release());
  const int32_t file_record = static_cast<uint16_t>(info.di_recsize);
  if (file_record > t->record_length) t->record_length = file_record;

  t->catalog[0] = '\0';
  if (a->one_company) {
    t->schema[0] = '\0';
  } else {
    snprintf(t->schema, sizeof t->schema, "%s", code);
    pelago_name_out(a, t->schema, kCodeWidth);
  }
  snprintf(t->table, sizeof t->table, "%s", table_name);
  pelago_name_out(a, t->table, kNameWidth + 1);

  t->column_count = digits(record, kColumnCount);
  if (t->column_count < 0) t->column_count = 0;
  t->has_long_data = 0;
  t->privileges = 0;
  if (handle->security_level >= 1) {
    for (const Right& r : kRights) {
      int32_t holds = 0;
      if (int32_t rc = smi_tableprvcheck(iterator, t->catalog, t->schema, t->table, handle->user,
                                         r.word, &holds, nullptr))
        return rc;
      if (holds && (c->table_rights & r.bit)) t->privileges |= r.bit;
    }
  }

  // The row-id pseudo index is the primary key of every product table.
  t->column_count += 1;
  t->index_count = 1;
  t->index_part_count = 1;
  t->primary_key = 1;
  t->pk_part_count = 1;
  // The driver never rebuilds or erases a product table's files.
  t->table_flags = 2;
  t->adapter_flag = 0;
  if (record[kUniqueIdFlag] == 'Y') {
    t->column_count += 1;
    t->index_count += 1;
    t->index_part_count += 1;
    t->adapter_flag = 1;
  }
  if (int32_t rc = count_keys(handle, table_name, t)) return rc;

  const size_t columns = static_cast<size_t>(t->column_count);
  t->record = static_cast<unsigned char*>(
      tw_mem_alloc(memory, static_cast<size_t>(t->record_length) + 1));
  t->columns = static_cast<RDIColumn*>(tw_mem_alloc(memory, sizeof(RDIColumn) * columns + 1));
  t->column_info =
      static_cast<RDIColumnInfo*>(tw_mem_alloc(memory, sizeof(RDIColumnInfo) * columns + 1));
  if (t->record == nullptr || t->columns == nullptr || t->column_info == nullptr)
    return out_of_memory(handle);
  memset(t->record, 0, static_cast<size_t>(t->record_length) + 1);
  memset(t->columns, 0, sizeof(RDIColumn) * columns);
  memset(t->column_info, 0, sizeof(RDIColumnInfo) * columns);

  if (int32_t rc = pelago_columninfo(iterator, t->catalog, t->schema, t->table)) return rc;
  if (t->index_part_count != 0) {
    const size_t parts = static_cast<size_t>(t->index_part_count);
    t->index_parts = static_cast<RDIIndexPart*>(tw_mem_alloc(memory, sizeof(RDIIndexPart) * parts));
    if (t->index_parts == nullptr) return out_of_memory(handle);
    memset(t->index_parts, 0, sizeof(RDIIndexPart) * parts);
    if (int32_t rc = pelago_indexinfo(iterator, t->catalog, t->schema, t->table)) return rc;
  }
  if (opened.file >= 0) {
    t->id = opened.release();
    t->openmode = 0;
  }
  return 0;
}

int32_t rowid_put(RDIColumn* column, Value* value) {
  unsigned char rowid[RDI_ROWID_SIZE] = {0, 0, 0, 0};
  if (value != nullptr && value->null_indicator == 0) {
    const int32_t type = value->type;
    const bool bytes = type == TW_VALUE_CHAR || type == TW_VALUE_BINARY ||
                       (type >= TW_VALUE_REFERENCE_FIRST && type <= TW_VALUE_REFERENCE_LAST);
    if (bytes) {
      // A row key: the row id is its first 4 bytes, the rest zero padding.
      int32_t n = type == TW_VALUE_BINARY ? value->data_length : value->length;
      if (n > RDI_ROWID_SIZE || n < 0) n = RDI_ROWID_SIZE;
      if (value->payload.data != nullptr) memcpy(rowid, value->payload.data, static_cast<size_t>(n));
    } else {
      memcpy(rowid, &value->payload.integer, RDI_ROWID_SIZE);
    }
  }
  isam_setrowid(column->owner_table->id, rowid);
  return 0;
}

int32_t rowid_get(RDIColumn* column, void* buffer, int32_t buffer_length, int32_t* out_length) {
  if (buffer_length < RDI_ROWID_SIZE) return 3;
  RDITable* t = column->owner_table;
  if (t->rows_read > 0)
    memcpy(buffer, &t->rows_read, RDI_ROWID_SIZE);
  else
    isam_getrowid(t->id, buffer);
  *out_length = RDI_ROWID_SIZE;
  return 0;
}

}  // extern "C"
