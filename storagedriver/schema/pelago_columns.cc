// The columns and keys of a product table from Pelago's column dictionary
// "dbcolumn" and key dictionary "dbkey": the row-id pseudo column and index
// first, the unique id next on tables that have one, then Pelago's own
// columns in record order with their types mapped to SQL types and to
// Pelago's type set, and Pelago's keys renumbered after the pseudo indexes.
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "datatypes/dt_types.h"
#include "isam/isam_types.h"
#include "storagedriver/driver_errors.h"
#include "storagedriver/dt_libraries.h"
#include "storagedriver/engine_callbacks.h"
#include "storagedriver/isam_access.h"
#include "storagedriver/schema/pelago_adapter.h"
#include "storagedriver/schema/pelago_tables.h"
#include "storagedriver/schema/rights.h"
#include "storagedriver/schema/smi_context.h"
#include "storagedriver/string_helpers.h"

namespace {

constexpr int32_t kNameWidth = 20;
constexpr int32_t kNodeBytes = 98;  // what is kept of a "dbcolumn" record
// "dbcolumn" fields.
constexpr int32_t kColumnName = 20;
constexpr int32_t kColumnType = 41;
constexpr int32_t kColumnOffset = 46;
constexpr int32_t kColumnLength = 51;
// "dbkey" fields.
constexpr int32_t kKeyKind = 42;
constexpr int32_t kKeyNumber = 43;
constexpr int32_t kKeyDescending = 48;
constexpr int32_t kKeyParts = 49;
constexpr int32_t kKeyPart = 54;
constexpr int32_t kMaxKeyParts = 8;
// Pelago's type set.
constexpr int32_t kPelagoFamily = 3;
constexpr int32_t kUniqueIdIdentifier = 12001;
constexpr int32_t kUniqueIdBytes = 8;

struct ColumnNode {
  unsigned char record[kNodeBytes];
  int32_t offset;
};

// The SQL side of a Pelago column type.
struct TypeMapping {
  int32_t identifier;  // in Pelago's type set; 0: no mapping
  int32_t sql_type;
  int32_t buffer;      // 0: the field length
  int32_t display;
  int32_t size;
};

TypeMapping map_type(int32_t type) {
  switch (type) {
    case 1: case 50: return {1, 12, 0, 0, 0};
    case 2: return {2, -7, 1, 1, 1};
    case 3: case 11: case 52: case 58: return {3, 4, 4, 11, 10};
    case 4: return {4, 4, 4, 11, 10};
    case 5: case 6: case 12: case 60: return {type, 8, 8, 22, 15};
    case 7: case 8: case 53: case 54: case 55: case 56: case 57: return {type, 91, 6, 10, 10};
    case 9: case 10: case 59: return {type, 92, 6, 8, 8};
    case 51: return {51, 5, 2, 6, 5};
    default: return {0, 0, 0, 0, 0};
  }
}

int32_t digits(const unsigned char* record, int32_t offset) {
  char text[8];
  memcpy(text, record + offset, 5);
  text[5] = '\0';
  return atoi(text);
}

PelagoContext* adapter_of(RDIHandle* handle) {
  return static_cast<PelagoContext*>(handle->smi->adapter);
}

// A dictionary name (20 characters, blank-padded) as clients see it.
void outgoing_name(const PelagoContext* a, const unsigned char* field, char* out) {
  memcpy(out, field, 21);
  out[20] = '\0';
  pelago_name_out(a, out, 21);
  rtrim(out);
}

// Writes the dictionaries' search key into record: the table name
// blank-padded to 20 bytes under the incoming name rule, 20 blanks, a NUL.
void table_key(const PelagoContext* a, const char* table, unsigned char* record) {
  pelagoputstr(table, record, kNameWidth, 0);
  pelago_name_in(a, reinterpret_cast<char*>(record), kNameWidth);
  memset(record + kNameWidth, ' ', 20);
  record[40] = '\0';
}

void copy_name(char* field, const char* text) { snprintf(field, TW_RDI_NAME, "%s", text); }

int32_t unsupported_type(RDIHandle* handle) {
  smi_error(handle, 504);
  return 504;
}

// Whether the field's format has a stored form that reads back as NULL: an
// indicator byte, a null value, a blank text.
bool holds_null(const DTDescriptor* d) { return d != nullptr && (d->null_flags & DT_NULLABLE); }

}  // namespace

extern "C" {

int32_t pelago_columninfo(RDIIterator* iterator, const char* catalog, const char* schema,
                          const char* table) {
  RDIHandle* handle = iterator->handle;
  SMIContext* c = handle->smi;
  PelagoContext* a = adapter_of(handle);
  RDITable* t = iterator->table;
  if (int32_t rc = smi_openfile(handle, SMI_COLUMN, SMI_MODE_READ)) return rc;
  RDITable* dictionary = c->system_tables[SMI_COLUMN];
  int32_t file = c->isam_handles[SMI_COLUMN];
  unsigned char* record = dictionary->work_record;
  char* text = reinterpret_cast<char*>(record);

  table_key(a, t->table, record);
  unsigned char wanted[kNameWidth];
  memcpy(wanted, record, kNameWidth);
  if (isam_indexinfo(handle, file, &dictionary->current_key, 1) != 0 ||
      isam_start(handle, file, &dictionary->current_key, 0, text, ISR_GTEQ) != 0)
    return isam_error(handle, file, dictionary->filename);

  // Pelago's columns in record order; equal offsets keep the dictionary's.
  std::vector<ColumnNode> nodes;
  for (;;) {
    if (isam_read(handle, file, text, ISR_NEXT) != 0) {
      if (isam_not_found(file)) break;
      return isam_error(handle, file, dictionary->filename);
    }
    if (memcmp(record, wanted, kNameWidth) != 0) break;
    if (!a->spare_columns && memcmp(record + kColumnName, "spare", 5) == 0) {
      --t->column_count;
      continue;
    }
    ColumnNode node;
    memcpy(node.record, record, kNodeBytes);
    node.offset = digits(record, kColumnOffset);
    auto at = nodes.begin();
    while (at != nodes.end() && at->offset <= node.offset) ++at;
    nodes.insert(at, node);
  }

  const int32_t pseudo = t->adapter_flag == 1 ? 2 : 1;
  // A table with fewer dictionary columns than "dbtable" counts shows the
  // columns there are.
  if (t->column_count > pseudo + static_cast<int32_t>(nodes.size()))
    t->column_count = pseudo + static_cast<int32_t>(nodes.size());
  const int32_t id_bytes = t->adapter_flag == 1 ? kUniqueIdBytes : 0;

  for (int32_t i = 0; i < t->column_count; ++i) {
    RDIColumn& col = t->columns[i];
    RDIColumnInfo& info = t->column_info[i];
    const ColumnNode* node = i >= pseudo ? &nodes[static_cast<size_t>(i - pseudo)] : nullptr;
    const bool rowid = i == 0;
    col.column_id = i + 1;
    col.column_kind = rowid ? 1 : 0;
    col.column_flags = 0;
    col.offset = node ? node->offset + id_bytes : 0;
    col.index_offset = col.offset;
    col.data = t->record + col.offset;
    col.nullable = 0;
    int32_t length = rowid ? RDI_ROWID_SIZE : node ? digits(node->record, kColumnLength)
                                                   : kUniqueIdBytes;
    col.data_length = col.field_length = col.index_length = length;
    col.index_operators = 63;
    col.index_type = 0;
    col.info = &info;
    col.owner = handle;
    col.owner_table = t;

    char name[TW_RDI_NAME];
    if (rowid)
      copy_name(name, PELAGO_ROWID_COLUMN);
    else if (node == nullptr)
      copy_name(name, PELAGO_UNIQUE_ID_COLUMN);
    else
      outgoing_name(a, node->record + kColumnName, name);
    copy_name(info.catalog, catalog ? catalog : "");
    copy_name(info.schema, a->one_company || schema == nullptr ? "" : schema);
    copy_name(info.table, table ? table : "");
    copy_name(info.column, name);
    info.column_id = i + 1;

    TypeMapping m{};
    int32_t pelago_type = 0;
    if (rowid) {
      m = {0, 4, 4, 11, 10};
      col.get = rowid_get;
      col.put = rowid_put;
    } else if (node == nullptr) {
      m = {kUniqueIdIdentifier, -2, kUniqueIdBytes, 2 * kUniqueIdBytes, kUniqueIdBytes};
      col.family = kPelagoFamily;
    } else {
      pelago_type = digits(node->record, kColumnType);
      m = map_type(pelago_type);
      if (m.identifier == 0) return unsupported_type(handle);
      col.family = kPelagoFamily;
    }
    col.identifier = m.identifier;
    const bool character = pelago_type == 1 || pelago_type == 50;
    col.buffer_length = character ? length : m.buffer;
    int32_t sql_type = m.sql_type;
    if (handle->odbc_version == 2 && sql_type == 91) sql_type = 9;
    if (handle->odbc_version == 2 && sql_type == 92) sql_type = 10;
    col.sql_type = sql_type;

    if (CBGetExtendInfo(handle, &info.type_info, sql_type) != 0) return unsupported_type(handle);
    info.type_info.type = sql_type;
    if (character) {
      info.type_info.display_size = info.type_info.column_size = info.type_info.length = length;
    } else if (node == nullptr && !rowid) {
      info.type_info.display_size = 2 * kUniqueIdBytes;
      info.type_info.column_size = info.type_info.length = kUniqueIdBytes;
    } else {
      info.type_info.display_size = m.display;
      info.type_info.column_size = m.size;
    }

    if (m.identifier != 0) {
      if (int32_t rc = datatype_load(handle, &col, col.family, m.identifier, "", "")) return rc;
    }
    // A NULL put into a field whose format has no NULL form would read back
    // as zero, "n" or midnight: such a column is not nullable, and the
    // driver refuses NULL for it.
    if (node != nullptr) col.nullable = holds_null(col.descriptor) ? 1 : 0;
    info.type_info.nullable = col.nullable;
    // The field must lie inside the record buffer the table reads into.
    if (col.offset < 0 || col.data_length < 0 || col.offset + col.data_length > t->record_length) {
      smi_error(handle, 513, name, col.offset, col.data_length, t->record_length);
      return 513;
    }

    if (handle->security_level > 1) {
      static constexpr struct {
        const char* word;
        uint32_t bit;
      } kColumnRights[] = {{"UPDATE", 4}, {"REFERENCES", 16}};
      for (const auto& r : kColumnRights) {
        int32_t holds = 0;
        if (int32_t rc = smi_colprvcheck(iterator, info.catalog, info.schema, info.table, name,
                                         r.word, &holds, nullptr))
          return rc;
        if (holds) col.column_flags |= r.bit;
      }
    }
  }
  return 0;
}

int32_t pelago_type_nullable(RDIHandle* handle, int32_t type, int32_t* nullable) {
  PelagoContext* a = adapter_of(handle);
  const TypeMapping m = map_type(type);
  *nullable = 1;
  if (m.identifier <= 0 || m.identifier >= static_cast<int32_t>(sizeof a->null_forms)) return 0;
  signed char& known = a->null_forms[m.identifier];
  if (known == 0) {
    // Each type is loaded once a connection: descriptors live as long as it.
    RDIColumn probe{};
    probe.family = kPelagoFamily;
    probe.identifier = m.identifier;
    probe.sql_type = m.sql_type;
    probe.buffer_length = 1;
    probe.owner = handle;
    if (int32_t rc = datatype_load(handle, &probe, kPelagoFamily, m.identifier, "", "")) return rc;
    known = holds_null(probe.descriptor) ? 1 : -1;
  }
  *nullable = known == 1 ? 1 : 0;
  return 0;
}

int32_t pelago_indexinfo(RDIIterator* iterator, const char*, const char*, const char* table) {
  RDIHandle* handle = iterator->handle;
  SMIContext* c = handle->smi;
  PelagoContext* a = adapter_of(handle);
  RDITable* t = iterator->table;
  if (int32_t rc = smi_openfile(handle, SMI_INDEX, SMI_MODE_READ)) return rc;
  RDITable* dictionary = c->system_tables[SMI_INDEX];
  int32_t file = c->isam_handles[SMI_INDEX];
  unsigned char* record = dictionary->work_record;
  char* text = reinterpret_cast<char*>(record);
  if (isam_indexinfo(handle, file, &dictionary->current_key, 1) != 0)
    return isam_error(handle, file, dictionary->filename);

  int32_t filled = 0;
  auto add = [&](const RDIIndexPart& part) {
    if (filled < t->index_part_count) t->index_parts[filled++] = part;
  };
  add({1, 0, 1, -1, 1, 0});
  int32_t pseudo = 1;
  if (t->adapter_flag == 1) {
    add({0, 0, 2, 1, 2, 0});
    pseudo = 2;
  }

  for (int32_t n = pseudo + 1; n <= t->index_count; ++n) {
    table_key(a, table, record);
    unsigned char wanted[kNameWidth];
    memcpy(wanted, record, kNameWidth);
    if (isam_start(handle, file, &dictionary->current_key, 0, text, ISR_GTEQ) != 0) {
      if (isam_not_found(file)) continue;
      return isam_error(handle, file, dictionary->filename);
    }
    while (isam_read(handle, file, text, ISR_NEXT) == 0 &&
           memcmp(record, wanted, kNameWidth) == 0) {
      const int32_t number = digits(record, kKeyNumber);
      if (number + pseudo != n) continue;
      int32_t parts = digits(record, kKeyParts);
      if (parts > kMaxKeyParts) parts = kMaxKeyParts;
      for (int32_t p = 0; p < parts; ++p) {
        char name[TW_RDI_NAME];
        outgoing_name(a, record + kKeyPart + 21 * p, name);
        // rdi_getcolumnid cannot tell "no such column" from column 3.
        int32_t column_id = 0;
        for (int32_t i = 0; i < t->column_count && column_id == 0; ++i)
          if (strcmp(t->column_info[i].column, name) == 0) column_id = t->columns[i].column_id;
        if (column_id == 0) continue;  // a hidden column: the part is dropped
        add({n == t->primary_key ? 1 : 0, static_cast<int16_t>(record[kKeyKind] == 'U' ? 0 : 1), n,
             number + (t->adapter_flag == 1 ? 1 : 0), column_id,
             record[kKeyDescending] == 'D' ? 128 : 0});
      }
    }
  }
  t->index_part_count = filled;
  return 0;
}

}  // extern "C"
