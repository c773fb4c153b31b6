// The catalogues of one table: RDIPrimaryKeys (its own result table built
// from the table's description), RDIStatistics and RDISpecialColumns (the
// schema manager's stats and specialcols operations) and RDIForeignKeys,
// which has no rows: the driver keeps no foreign keys.
#include <initializer_list>
#include <stdio.h>
#include <string.h>

#include "storagedriver/catalogue_filter.h"
#include "storagedriver/driver_errors.h"
#include "storagedriver/driver_lock.h"
#include "storagedriver/driver_log.h"
#include "storagedriver/dt_libraries.h"
#include "storagedriver/engine_callbacks.h"
#include "storagedriver/isam_access.h"
#include "storagedriver/rdi_catalogue_entry.h"
#include "storagedriver/rdi_entry_points.h"
#include "storagedriver/rdi_fetch.h"
#include "storagedriver/schema/smi_context.h"
#include "storagedriver/schema/system_tables.h"

namespace {

// Slot numbers index the handle's call counts and name its timers. They share one range with the
// slots of the row changes (9, 24 and 39), so a repeated number would mix the figures of two entry
// points.
constexpr int32_t kSlotForeignKeys = 17;
constexpr int32_t kSlotPrimaryKeys = 27;
constexpr int32_t kSlotSpecialColumns = 32;
constexpr int32_t kSlotStatistics = 35;
constexpr int32_t kVarchar = 12;
constexpr int32_t kSmallint = 5;
// The value of RDIStatistics' last argument that makes the call kind 21 instead of 20. The
// argument itself also goes on unchanged to the stats operation.
constexpr int32_t kEnsure = 1;

// Takes an absent name and a zero-length one alike. The kept-filter comparison in RDIStatistics
// does tell the two apart.
bool empty(const char* text) { return text == nullptr || text[0] == '\0'; }

// The state of a primary-key scan.
struct PrimaryKeysState {
  // The table whose key is listed. It is held here because primarykeys_setup puts the result table
  // in its place on the iterator.
  RDITable* target;
  int32_t reserved;
  // Index into the target's index parts where the next fetch resumes.
  int32_t next_part;
  // Number given to the next row. It starts at 1 and advances only when a row is produced, so
  // skipped parts leave no gap.
  int32_t sequence;
};

// Produces one row per call: 0 with the result columns filled, 2 at the end, or the error of a
// failed put. With parts flagged 0, 1, 1 the first call skips part 0, returns part 1 as sequence 1
// and leaves next_part at 2; the second returns part 2 as sequence 2; the third returns 2.
int32_t primarykeys_fetch(RDIIterator* it) {
  auto* state = static_cast<PrimaryKeysState*>(it->catalogue_state);
  // The state is attached only once the table has been found, so a scan whose lookup failed ends
  // here without rows.
  if (state == nullptr) return 2;
  const RDITable* target = state->target;
  RDITable* result = it->table;
  for (int32_t i = state->next_part; i < target->index_part_count; ++i) {
    const RDIIndexPart& part = target->index_parts[i];
    if (part.primary == 0) continue;
    const char* column = nullptr;
    // Index parts carry only a column id, so the name is looked up among the table's columns. The
    // loop runs to the end, and the last match with column information counts.
    for (int32_t c = 0; c < target->column_count; ++c)
      if (target->columns[c].column_id == part.column_id && target->columns[c].info)
        column = target->columns[c].info->column;
    // Moved on before anything is stored, so neither a part without a column name nor a row whose
    // put fails is visited again.
    state->next_part = i + 1;
    if (column == nullptr) continue;
    RDIColumn* out = result->columns;
    // A name the table has none of (an empty catalog) shows as NULL.
    for (int32_t n : {0, 1, 2}) {
      const char* name = n == 0 ? target->catalog : n == 1 ? target->schema : target->table;
      if (name[0] == '\0')
        smi_null(&out[n]);
      else if (int32_t rc = smi_putstr(name, &out[n]))
        return rc;
    }
    if (int32_t rc = smi_putstr(column, &out[3])) return rc;
    smi_putint(state->sequence++, &out[4]);
    smi_null(&out[5]);
    return 0;
  }
  // Keeps the scan at its end: a further fetch finds no part left and answers 2 again.
  state->next_part = target->index_part_count;
  return 2;
}

// Closes the target's file if the lookup left one open. The id goes back to -1, so a second close
// does nothing. The structures themselves are on the iterator's memory and are not released here.
int32_t primarykeys_close(RDIIterator* it) {
  auto* state = static_cast<PrimaryKeysState*>(it->catalogue_state);
  if (state != nullptr && state->target != nullptr && state->target->id >= 0) {
    isam_close(it->handle, state->target->id);
    state->target->id = -1;
  }
  return 0;
}

// The six columns of the primary-key catalogue, on the iterator's memory.
int32_t primarykeys_setup(RDIIterator* it) {
  // The table built here exists only in memory: its id stays -1 because no file backs it, and
  // primarykeys_fetch writes each row straight into its record through the column puts.
  RDIHandle* h = it->handle;
  struct Column {
    int32_t sql_type;
    int32_t length;
  };
  static constexpr Column kColumns[] = {{kVarchar, 129}, {kVarchar, 129}, {kVarchar, 129},
                                        {kVarchar, 129}, {kSmallint, 2},  {kVarchar, 129}};
  constexpr int32_t count = 6;
  auto* t = static_cast<RDITable*>(tw_mem_alloc(it->mem, sizeof(RDITable)));
  auto* columns = static_cast<RDIColumn*>(tw_mem_alloc(it->mem, sizeof(RDIColumn) * count));
  auto* infos = static_cast<RDIColumnInfo*>(tw_mem_alloc(it->mem, sizeof(RDIColumnInfo) * count));
  if (t == nullptr || columns == nullptr || infos == nullptr) return rdierror(h, 204);
  memset(t, 0, sizeof *t);
  memset(columns, 0, sizeof(RDIColumn) * count);
  memset(infos, 0, sizeof(RDIColumnInfo) * count);
  t->id = -1;
  t->openmode = -1;
  // Holds none of the bits 2, 4 and 8 that insert, update and delete test.
  t->privileges = 1;
  t->current_index = -1;
  t->column_count = count;
  t->columns = columns;
  t->column_info = infos;
  int32_t offset = 0;
  for (int32_t i = 0; i < count; ++i) {
    RDIColumn& c = columns[i];
    c.column_id = i + 1;
    c.sql_type = kColumns[i].sql_type;
    c.nullable = 1;
    c.family = 1;
    c.identifier = kColumns[i].sql_type;
    c.owner = h;
    c.owner_table = t;
    c.buffer_length = c.data_length = c.field_length = kColumns[i].length;
    c.info = &infos[i];
    infos[i].column_id = i + 1;
    CBGetExtendInfo(h, &infos[i].type_info, c.sql_type);
    if (int32_t rc = datatype_load(h, &c, 1, c.sql_type, "", "")) return rc;
    // Set after datatype_load, which is handed the same column, so that these two routines are the
    // ones in force for the name columns.
    if (c.sql_type == kVarchar) {
      c.get = smi_varchar_get;
      c.put = smi_varchar_put;
    }
    // Columns lie end to end in the order of kColumns. With the lengths as listed, the offsets are
    // 0, 129, 258, 387, 516 and 518, and the record is 647 bytes long.
    c.offset = offset;
    offset += c.data_length;
  }
  t->record_length = offset;
  t->record = static_cast<unsigned char*>(tw_mem_alloc(it->mem, static_cast<size_t>(offset) + 1));
  if (t->record == nullptr) return rdierror(h, 204);
  memset(t->record, 0, static_cast<size_t>(offset) + 1);
  // The data pointers need a second pass, because the record can be allocated only when the sum of
  // the lengths is known.
  for (int32_t i = 0; i < count; ++i) columns[i].data = t->record + columns[i].offset;
  // From here the iterator shows the result table, and the described table is reachable only
  // through the scan's state. The caller must therefore store the target in the state first.
  it->table = t;
  return 0;
}

}  // namespace

extern "C" {

TW_RDI_API int32_t RDIPrimaryKeys(void* iterator, const char* catalog, int32_t catalog_length,
                                  const char* schema, int32_t schema_length, const char* table,
                                  int32_t table_length) {
  const tw::pelago::DriverLock driver_lock;
  static constexpr const char* tag = "[RDIPrimaryKeys]";
  auto* it = static_cast<RDIIterator*>(iterator);
  RDIHandle* h = catalogue_entry(it, tag, kSlotPrimaryKeys,
                                 {{"catalog", catalog, catalog_length},
                                  {"schema", schema, schema_length},
                                  {"table", table, table_length}});
  if (h == nullptr) return 3;
  try {
    const int32_t id = CBGetMetadataId(h, it->statement);
    char cat[129], sch[129], tab[129];
    catalogue_name(cat, catalog, catalog_length, 0, id);
    catalogue_name(sch, schema, schema_length, 0, id);
    catalogue_name(tab, table, table_length, 0, id);
    it->call_kind = 15;
    catalogue_filter_clear(it);
    auto* state = static_cast<PrimaryKeysState*>(tw_mem_alloc(it->mem, sizeof(PrimaryKeysState)));
    if (state == nullptr) return rdierror(h, 204);
    memset(state, 0, sizeof *state);
    it->fetch = rdifetch_metadata;
    it->catalogue_fetch = primarykeys_fetch;
    it->close = primarykeys_close;
    auto* target = static_cast<RDITable*>(tw_mem_alloc(it->mem, sizeof(RDITable)));
    if (target == nullptr) return rdierror(h, 204);
    memset(target, 0, sizeof *target);
    target->id = -1;
    target->openmode = -1;
    target->current_index = -1;
    // The tableinfo call has no argument for the table to fill; it gets it through the iterator,
    // so the blank target must be in place before the call.
    it->table = target;
    if (h->smi == nullptr || h->smi->ops.tableinfo == nullptr) {
      it->end_of_data = 1;
      return smi_error(h, 700, "PRIMARY KEYS", h->info.name);
    }
    int32_t cache_flag = 1;
    int32_t rc = h->smi->ops.tableinfo(it, it->mem, cat, sch, tab, 0, &cache_flag);
    // A table the user may not see is turned into the code for a missing one, so both give the
    // same error 215 and the answer does not reveal that the table exists.
    if (rc == 0 && !smi_may_see(h, target)) rc = 4;
    if (rc == 4) rc = rdierror(h, 215, tab);
    if (rc != 0) {
      it->end_of_data = 1;
      it->table = nullptr;
      return RDI_ERROR;
    }
    state->target = target;
    state->sequence = 1;
    // Attached only after target and sequence are set, since primarykeys_fetch and
    // primarykeys_close take a non-null state as ready for use.
    it->catalogue_state = state;
    if ((rc = primarykeys_setup(it)) != 0) {
      it->end_of_data = 1;
      return RDI_ERROR;
    }
    return catalogue_exit(h, tag, 0);
  } catch (...) {
    // Exceptions end here as error 204, because none may pass through the C interface to the
    // caller.
    return rdierror(h, 204);
  }
}

TW_RDI_API int32_t RDIStatistics(void* iterator, const char* catalog, int32_t catalog_length,
                                 const char* schema, int32_t schema_length, const char* table,
                                 int32_t table_length, int32_t unique, int32_t reserved) {
  const tw::pelago::DriverLock driver_lock;
  static constexpr const char* tag = "[RDIStatistics]";
  auto* it = static_cast<RDIIterator*>(iterator);
  RDIHandle* h = catalogue_entry(it, tag, kSlotStatistics,
                                 {{"catalog", catalog, catalog_length},
                                  {"schema", schema, schema_length},
                                  {"table", table, table_length}});
  if (h == nullptr) return 3;
  if (h->log_mask != 0) rdi_starttimer(h, kSlotStatistics);
  // Stops the timer on every way out, early returns and the catch included. Declared after the
  // lock, it is destroyed first, so the timer ends while the lock is still held.
  struct Timer {
    RDIHandle* h;
    ~Timer() {
      if (h->log_mask != 0) rdi_endtimer(h, kSlotStatistics);
    }
  } timer{h};
  try {
    const int32_t id = CBGetMetadataId(h, it->statement);
    char cat[129], sch[129], tab[129];
    const char* c = catalogue_name(cat, catalog, catalog_length, 0, id);
    const char* s = catalogue_name(sch, schema, schema_length, 0, id);
    const char* t = catalogue_name(tab, table, table_length, 0, id);
    it->call_kind = reserved == kEnsure ? 21 : 20;
    if (h->smi == nullptr || h->smi->ops.stats == nullptr)
      return smi_error(h, 700, "STATISTICS", h->info.name);
    catalogue_filter_clear(it);
    it->catalogue_mode = 0;
    int32_t rc = h->smi->ops.stats(it, c, s, t, unique, reserved);
    it->fetch = rdifetch_metadata;
    // Codes 2 and 4 count as success with an empty result, so statistics on a missing table give
    // no rows rather than an error. RDISpecialColumns treats 4 as error 215.
    if (rc == 2 || rc == 4) {
      it->end_of_data = 1;
      rc = 0;
    }
    // The engine takes 3 for a failure; the code itself is posted.
    if (rc != 0) return RDI_ERROR;
    // Checked after the stats operation, so a failure there is reported ahead of the missing table
    // name.
    if (empty(t)) {
      it->end_of_data = 1;
      return rdierror(h, 208, tag);
    }
    // With fixed names, the handle remembers the last set of names and its filter verdict. The
    // same names with the same metadata id reuse the verdict and skip building the filter terms.
    // Log bit 16 turns this off.
    if (it->names_fixed && !(h->log_mask & 16)) {
      auto& kept = h->stats_filter;
      const char* names[3] = {c, s, t};
      // Verdict 0 means there is nothing to reuse. Names match by exact bytes, and an absent
      // catalog differs from an empty one although both are kept as "", because the given flags
      // differ.
      bool same = kept.verdict != 0 && kept.metadata_id == id;
      for (int i = 0; i < 3 && same; ++i)
        same = (names[i] != nullptr) == (kept.given[i] != 0) &&
               (names[i] == nullptr || strcmp(names[i], kept.names[i]) == 0);
      if (same) {
        it->filter_verdict = kept.verdict;
        return catalogue_exit(h, tag, 0);
      }
      kept.verdict = 0;
      kept.metadata_id = id;
      // A new serial marks the new set of names, so an iterator that noted an earlier serial no
      // longer matches it. A wrap to 0 moves on to 1.
      if (++kept.serial == 0) kept.serial = 1;
      for (int i = 0; i < 3; ++i) {
        kept.given[i] = names[i] != nullptr ? 1 : 0;
        snprintf(kept.names[i], sizeof kept.names[i], "%s", names[i] != nullptr ? names[i] : "");
      }
      it->stats_filter_serial = kept.serial;
    }
    // Names compared as given, without patterns. A name left empty adds no
    // term: the catalogue's rows may show it as NULL.
    const int32_t depth = h->info.catalogue_key_depth;
    // Stays true while the given names fill the key from its front without a gap: catalog, schema
    // and table at depth 8, schema and table from 4 to 7, the table alone below 4. At depth 4 with
    // no catalog, schema and table both get the exact end. At depth 8 with no catalog neither
    // does, even if the schema is given.
    bool run = true;
    CatalogueEnd end = CATALOGUE_END_NONE;
    if (!empty(c)) {
      if (depth == 8)
        end = CATALOGUE_END_EXACT;
      else
        run = false;
      if (int32_t e = catalogue_filter_name(it, 0, c, -3, 0, 0, end)) return e;
    } else if (depth >= 8) {
      run = false;
    }
    end = CATALOGUE_END_NONE;
    if (!empty(s)) {
      if (run && depth >= 4)
        end = CATALOGUE_END_EXACT;
      else
        run = false;
      if (int32_t e = catalogue_filter_name(it, 1, s, -3, 0, 0, end)) return e;
    } else if (depth >= 4) {
      run = false;
    }
    // The table name is the last part of the key at each depth, so its end is exact only if
    // nothing before it broke the run.
    end = run ? CATALOGUE_END_EXACT : CATALOGUE_END_NONE;
    if (int32_t e = catalogue_filter_name(it, 2, t, -3, 0, 0, end)) return e;
    return catalogue_exit(h, tag, 0);
  } catch (...) {
    return rdierror(h, 204);
  }
}

TW_RDI_API int32_t RDISpecialColumns(void* iterator, int32_t identifier_type, const char* catalog,
                                     int32_t catalog_length, const char* schema,
                                     int32_t schema_length, const char* table,
                                     int32_t table_length, int32_t scope, int32_t nullable) {
  const tw::pelago::DriverLock driver_lock;
  static constexpr const char* tag = "[RDISpecialColumns]";
  auto* it = static_cast<RDIIterator*>(iterator);
  RDIHandle* h = catalogue_entry(it, tag, kSlotSpecialColumns,
                                 {{"catalog", catalog, catalog_length},
                                  {"schema", schema, schema_length},
                                  {"table", table, table_length}});
  if (h == nullptr) return 3;
  try {
    const int32_t id = CBGetMetadataId(h, it->statement);
    char cat[129], sch[129], tab[129];
    const char* c = catalogue_name(cat, catalog, catalog_length, 0, id);
    const char* s = catalogue_name(sch, schema, schema_length, 0, id);
    const char* t = catalogue_name(tab, table, table_length, 0, id);
    it->call_kind = 18;
    if (h->smi == nullptr || h->smi->ops.specialcols == nullptr)
      return smi_error(h, 700, "SPECIAL COLUMNS", h->info.name);
    catalogue_filter_clear(it);
    const int32_t rc = h->smi->ops.specialcols(it, identifier_type, c, s, t, scope, nullable);
    it->fetch = rdifetch_metadata;
    // A missing table is an error here, and so is any other non-zero code, including the 2 that
    // RDIStatistics accepts as an empty result.
    if (rc == 4) return rdierror(h, 215, tab);
    if (rc != 0) return RDI_ERROR;
    return catalogue_exit(h, tag, 0);
  } catch (...) {
    return rdierror(h, 204);
  }
}

TW_RDI_API int32_t RDIForeignKeys(void* iterator, const char*, int32_t, const char*, int32_t,
                                  const char*, int32_t, const char*, int32_t, const char*, int32_t,
                                  const char*, int32_t) {
  const tw::pelago::DriverLock driver_lock;
  auto* it = static_cast<RDIIterator*>(iterator);
  if (check_iterator_handle(it, "[RDIForeignKeys]")) return 3;
  RDIHandle* h = it->handle;
  if (h->log_mask != 0) ++h->call_count[kSlotForeignKeys];
  h->statement = it->statement;
  // Both pointers are cleared so that an iterator used before for another catalogue does not keep
  // that call's fetch routines. The names are ignored and the call succeeds.
  it->fetch = nullptr;
  it->catalogue_fetch = nullptr;
  return 0;
}

}  // extern "C"
