// The statistics catalogue of the dictionary's own tables: the index table's
// rows of one table (its table-statistics row first, then its indexes'
// parts), delivered one by one through the core's metadata fetch.
#include <stdio.h>
#include <string.h>

#include "isam/isam_types.h"
#include "storagedriver/isam_access.h"
#include "storagedriver/schema/dictionary_fields.h"
#include "storagedriver/schema/smi_context.h"
#include "storagedriver/schema/special_columns.h"
#include "storagedriver/schema/system_tables.h"
#include "support/tw_memory.h"

namespace tw::schema {
namespace {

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
  if (int32_t rc = open_catalogue_scan(iterator, SMI_INDEX, smi_stats_fetch, smi_stats_close)) return rc;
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
    if (yes) return 0;
  }
}

int32_t smi_stats_close(RDIIterator* iterator) { return close_catalogue_scan(iterator, SMI_INDEX); }

}  // extern "C"
