// The special-columns catalogue (best row identifier) of the schema
// manager: the parts of a table's primary key from the table's description,
// or, for a table without one, the record number through which the driver
// names a row. Serves the product's tables through their own description.
#include "storagedriver/schema/special_columns.h"

#include <string.h>

#include "storagedriver/driver_errors.h"
#include "storagedriver/isam_access.h"
#include "storagedriver/schema/smi_context.h"
#include "storagedriver/schema/system_tables.h"

namespace {

// Carries one special-columns request from its start through its fetches to its close.
// smi_specialcols has the tableinfo operation describe the table into a private RDITable, keeps
// that in this state and then makes the special definition the iterator's table. Each fetch reads
// the private description and writes one row into that definition's columns, moving next_part or
// done forward so that the next call continues from there. Close releases the file handle the
// description may hold. The state and the description live in the iterator's memory and are not
// freed here.
struct SMISpecialColumnsState {
  int32_t scope;
  int32_t nullable;
  int32_t done;
  int32_t primary_index;  // -1 until the first fetch
  int32_t next_part;
  RDITable* table;        // the described table
};

// The values are those of ODBC's SQL_BEST_ROWID, SQL_PC_PSEUDO and SQL_PC_NOT_PSEUDO; the last two
// go out in the rows, so they must not be renumbered.
constexpr int32_t kBestRowId = 1;
constexpr int32_t kPseudo = 2;
constexpr int32_t kNotPseudo = 1;

// Columns count from 0: 0 takes the scope, 1 the name, and 7 the pseudo-column mark.
RDIColumn* field(RDIHandle* h, int32_t n) { return smi_column(h, SMI_SPECIAL, n); }

// Searches by column_id, which need not equal the position in the array. Null means no such column
// or one without info, and the fetch skips both.
const RDIColumnInfo* info_of(const RDITable* t, int32_t column_id) {
  for (int32_t i = 0; i < t->column_count; ++i)
    if (t->columns[i].column_id == column_id) return t->columns[i].info;
  return nullptr;
}

}  // namespace

extern "C" {

int32_t smi_specialcols(RDIIterator* iterator, int32_t identifier_type, const char* catalog,
                        const char* schema, const char* table, int32_t scope, int32_t nullable) {
  RDIHandle* h = iterator->handle;
  iterator->catalogue_fetch = smi_specialcols_fetch;
  iterator->close = smi_specialcols_close;
  auto* state = static_cast<SMISpecialColumnsState*>(
      tw_mem_alloc(iterator->mem, sizeof(SMISpecialColumnsState)));
  if (state == nullptr) return out_of_memory(h);
  memset(state, 0, sizeof *state);
  state->scope = scope;
  state->nullable = nullable;
  state->primary_index = -1;
  // Another identifier type does not return early: the table is still described below, so a
  // missing table is reported with its code, and only then do the fetches give no rows.
  if (identifier_type != kBestRowId) {
    state->done = 1;
    iterator->end_of_data = 1;
  }
  auto* t = static_cast<RDITable*>(tw_mem_alloc(iterator->mem, sizeof(RDITable)));
  if (t == nullptr) return out_of_memory(h);
  memset(t, 0, sizeof *t);
  // The -1 matters to smi_specialcols_close, which takes an id of 0 or more for an open file.
  t->id = -1;
  t->openmode = -1;
  t->current_index = -1;
  // The tableinfo operation fills the iterator's table, so the blank description stands there
  // during the call and is replaced by the special definition afterwards.
  iterator->table = t;
  if (h->smi == nullptr || h->smi->ops.tableinfo == nullptr) {
    iterator->end_of_data = 1;
    return smi_error(h, 700, "SPECIAL COLUMNS", h->info.name);
  }
  int32_t cache_flag = 1;
  int32_t rc = h->smi->ops.tableinfo(iterator, iterator->mem, catalog ? catalog : "",
                                     schema ? schema : "", table ? table : "", 0, &cache_flag);
  // Code 4 is also the answer for a table that does not exist, so the user cannot tell the two
  // apart.
  if (rc == 0 && !smi_may_see(h, t)) rc = 4;
  if (rc != 0) {
    iterator->end_of_data = 1;
    iterator->table = h->smi->system_tables[SMI_SPECIAL];
    return rc;
  }
  state->table = t;
  iterator->catalogue_state = state;
  iterator->table = h->smi->system_tables[SMI_SPECIAL];
  return 0;
}

int32_t smi_specialcols_fetch(RDIIterator* iterator) {
  RDIHandle* h = iterator->handle;
  auto* state = static_cast<SMISpecialColumnsState*>(iterator->catalogue_state);
  if (state == nullptr || state->done) return 2;
  const RDITable* t = state->table;
  // A primary_key of -1 means the table has none. The single row then names the record number,
  // with -2 as ODBC's SQL_BINARY, and done makes the next fetch answer 2.
  if (t->primary_key == -1) {
    smi_putint(state->scope, field(h, 0));
    if (int32_t rc = smi_putstr("RECORD_NUMBER", field(h, 1))) return rc;
    smi_putint(-2, field(h, 2));
    if (int32_t rc = smi_putstr("BINARY", field(h, 3))) return rc;
    smi_putint(h->info.rowid_size, field(h, 4));
    smi_putint(h->info.rowid_size, field(h, 5));
    smi_putint(0, field(h, 6));
    smi_putint(kPseudo, field(h, 7));
    state->done = 1;
    return 0;
  }
  if (state->primary_index == -1) state->primary_index = t->primary_key;
  // With primary_key 0 and parts of indexes 0, 0 and 1, the first two fetches return parts 0 and 1
  // and leave next_part at 1 and then 2. The third passes over part 2, sets next_part to 3 and
  // answers 2, as does each later call.
  for (int32_t i = state->next_part; i < t->index_part_count; ++i) {
    const RDIIndexPart& part = t->index_parts[i];
    if (part.index_number != state->primary_index) continue;
    // Moved on before the column is looked up, so a part without info is not visited again.
    state->next_part = i + 1;
    const RDIColumnInfo* info = info_of(t, part.column_id);
    if (info == nullptr) continue;
    const extended_type_info& type = info->type_info;
    smi_putint(state->scope, field(h, 0));
    if (int32_t rc = smi_putstr(info->column, field(h, 1))) return rc;
    smi_putint(type.type, field(h, 2));
    if (int32_t rc = smi_putstr(type.type_name, field(h, 3))) return rc;
    smi_putint(type.precision, field(h, 4));
    smi_putint(type.length, field(h, 5));
    smi_putint(type.scale, field(h, 6));
    smi_putint(kNotPseudo, field(h, 7));
    return 0;
  }
  state->next_part = t->index_part_count;
  return 2;
}

// There is no state when the start failed before storing it, and then nothing is closed. Setting
// id to -1 keeps a second call from closing the handle again.
int32_t smi_specialcols_close(RDIIterator* iterator) {
  auto* state = static_cast<SMISpecialColumnsState*>(iterator->catalogue_state);
  if (state != nullptr && state->table != nullptr && state->table->id >= 0) {
    isam_close(iterator->handle, state->table->id);
    state->table->id = -1;
  }
  return 0;
}

}  // extern "C"
