// The columns catalogue of the dictionary's own tables: the column table's
// rows, delivered one by one through the core's metadata fetch.
#include "storagedriver/schema/column_catalogue.h"

#include <string.h>

#include "isam/isam_types.h"
#include "storagedriver/isam_access.h"
#include "storagedriver/schema/dictionary_fields.h"
#include "storagedriver/schema/smi_context.h"
#include "storagedriver/schema/system_tables.h"

namespace tw::schema {
namespace {

RDIColumn* col(RDIHandle* handle, int32_t field) {
  return dictionary_field(handle, SMI_COLUMN, field);
}

// A null name counts as empty, so callers can test its first character and put it into a field
// without a null check.
const char* text(const char* name) { return name ? name : ""; }

// Whether the connection's user may see the row in the buffer.
int32_t visible(RDIIterator* iterator, bool* yes) {
  RDIHandle* handle = iterator->handle;
  SMIOperations& ops = handle->smi->ops;
  *yes = true;
  // Below level 1, or with no table check installed, the row is shown without asking for any
  // right.
  if (handle->security_level < 1 || ops.tableprvcheck == nullptr) return 0;
  char catalog[16], schema[16], table[80], column[80];
  field_text(handle, SMI_COLUMN, kColCatalog, catalog, sizeof catalog);
  field_text(handle, SMI_COLUMN, kColSchema, schema, sizeof schema);
  field_text(handle, SMI_COLUMN, kColTable, table, sizeof table);
  field_text(handle, SMI_COLUMN, kColColumn, column, sizeof column);
  int32_t holds = 0;
  // One right on the table is enough for all its columns, so the column's own rights are asked
  // about only when none of these three is held. A check that fails ends the fetch with its code.
  for (const char* word : {"SELECT", "INSERT", "DELETE"}) {
    if (int32_t rc = ops.tableprvcheck(iterator, catalog, schema, table, handle->user, word,
                                       &holds, nullptr))
      return rc;
    if (holds) return 0;
  }
  if (ops.colprvcheck != nullptr) {
    for (const char* word : {"UPDATE", "REFERENCES"}) {
      if (int32_t rc = ops.colprvcheck(iterator, catalog, schema, table, column, word, &holds,
                                       nullptr))
        return rc;
      if (holds) return 0;
    }
  }
  *yes = false;
  return 0;
}

}  // namespace
}  // namespace tw::schema

using namespace tw::schema;

extern "C" {

int32_t smi_columns(RDIIterator* iterator, const char* catalog, const char* schema,
                    const char* table, const char* column) {
  RDIHandle* handle = iterator->handle;
  if (int32_t rc = check_table_names(handle, {catalog, schema, table})) return rc;
  if (int32_t rc = check_length(handle, "Column", column, 64)) return rc;
  // The core's metadata fetch is the row fetch; it calls the hook below.
  if (int32_t rc = open_catalogue_scan(iterator, SMI_COLUMN, smi_columns_fetch, smi_columns_close))
    return rc;
  if (int32_t rc = put_table_names(handle, SMI_COLUMN, {catalog, schema, table})) return rc;
  if (int32_t rc = smi_putstr(text(column), col(handle, kColColumn))) return rc;
  // Ordinals count from 1, so 0 places a key 1 start ahead of the table's first column.
  smi_putint(0, col(handle, kColOrdinalPosition));
  return start_catalogue_scan(iterator, SMI_COLUMN, text(column)[0] == '\0' ? 1 : 2, 2);
}

int32_t smi_columns_fetch(RDIIterator* iterator) {
  RDIHandle* handle = iterator->handle;
  for (;;) {
    if (int32_t rc = next_catalogue_row(iterator, SMI_COLUMN)) return rc;
    bool yes = false;
    if (int32_t rc = visible(iterator, &yes)) return rc;
    // Hidden rows are passed over here, so the caller sees a visible row or a nonzero code, such
    // as 2 at the end.
    if (!yes) continue;
    if (handle->odbc_version == 2) {
      int32_t type = smi_getint(col(handle, kColDatatype));
      // 91, 92 and 93 become 9, 10 and 11 (91 - 82 = 9); other types keep their number.
      if (type >= 91 && type <= 93) type -= 82;
      smi_putint(type, col(handle, kColDatatype));
      // Both type fields get the same number: a type 93 row, stored with 9 here, is delivered as
      // 11 in both. The change is made in the record buffer and not written back.
      smi_putint(type, col(handle, kColSqlDatatype));
      smi_null(col(handle, kColSqlDatetimeSub));
    }
    return 0;
  }
}

int32_t smi_columns_close(RDIIterator* iterator) { return close_catalogue_scan(iterator, SMI_COLUMN); }

}  // extern "C"
