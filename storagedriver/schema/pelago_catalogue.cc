// The tables catalogue of the product adapter: Pelago's "dbtable" walked
// once per company the user may see, listing the tables whose data file the
// company holds; also the catalogs, schemas and table-type lists of the
// same catalogue.
#include <string.h>

#include "isam/isam_types.h"
#include "storagedriver/driver_errors.h"
#include "storagedriver/isam_access.h"
#include "storagedriver/schema/pelago_adapter.h"
#include "storagedriver/schema/pelago_tables.h"
#include "storagedriver/schema/rights.h"
#include "storagedriver/schema/smi_context.h"
#include "storagedriver/schema/system_tables.h"
#include "storagedriver/string_helpers.h"

namespace {

// Columns of the table system table, the shape of a catalogue row.
constexpr int32_t kCatalog = 0;
constexpr int32_t kSchema = 1;
constexpr int32_t kTable = 2;
constexpr int32_t kType = 3;
constexpr int32_t kRemarks = 4;
// Width of the table name at the start of a "dbtable" record; the remarks follow directly at byte
// 21.
constexpr int32_t kKeyWidth = 21;

// start_key is kept for the whole request because the walk through "dbtable" begins again from it
// for each further company.
struct PelagoTablesState {
  PelagoCompany* company;  // the company being listed; NULL for none
  unsigned char start_key[kKeyWidth];
};

PelagoContext* adapter_of(RDIHandle* handle) {
  return static_cast<PelagoContext*>(handle->smi->adapter);
}

// The definition belongs to the schema context, not to the iterator: its open file, key, work
// record and column values are shared by whoever uses this system table.
RDITable* definition(RDIHandle* handle) { return handle->smi->system_tables[SMI_TABLE]; }

RDIColumn* column(RDIHandle* handle, int32_t n) { return &definition(handle)->columns[n]; }

// Only positions the file: the next ISR_NEXT read gives the first record at or after start_key. It
// overwrites the beginning of work_record, which must already exist, and needs current_key to be
// filled.
int32_t start_at(RDIHandle* handle, const PelagoTablesState* state) {
  RDITable* t = definition(handle);
  memcpy(t->work_record, state->start_key, kKeyWidth);
  return isam_start(handle, t->id, &t->current_key, 0, reinterpret_cast<char*>(t->work_record),
                    ISR_GTEQ);
}

// Mode 1 and 2 list each catalog or schema once: the row is passed over
// when it repeats the last one listed.
int32_t repeats(RDIIterator* iterator, const char* value, bool* same) {
  // The first value is never a repeat; it creates the buffer that later values are compared with.
  if (iterator->catalogue_value == nullptr) {
    iterator->catalogue_value = static_cast<char*>(tw_mem_alloc(iterator->mem, 11));
    if (iterator->catalogue_value == nullptr) return out_of_memory(iterator->handle);
    // Holds 10 characters, as the fetch's own catalog and schema buffers do, so a stored value is
    // never shorter than the one compared with it.
    snprintf(iterator->catalogue_value, 11, "%s", value);
    *same = false;
    return 0;
  }
  *same = strcmp(iterator->catalogue_value, value) == 0;
  if (!*same) snprintf(iterator->catalogue_value, 11, "%s", value);
  return 0;
}

}  // namespace

extern "C" {

int32_t pelago_tables(RDIIterator* iterator, const char*, const char* schema_name,
                      const char* table_name) {
  RDIHandle* handle = iterator->handle;
  PelagoContext* a = adapter_of(handle);
  auto* state =
      static_cast<PelagoTablesState*>(tw_mem_alloc(iterator->mem, sizeof(PelagoTablesState)));
  if (state == nullptr) return out_of_memory(handle);
  memset(state, 0, sizeof *state);
  iterator->catalogue_state = state;
  // The hooks are set before the file is opened, so the iterator already has its close routine if
  // a later step fails.
  iterator->catalogue_fetch = pelago_tables_fetch;
  iterator->close = pelago_tables_close;
  iterator->catalogue_value = nullptr;
  RDITable* t = definition(handle);
  iterator->table = t;
  // The list of table types reads no file. The type is stored here, and the fetch only sets the
  // other columns to NULL.
  if (iterator->catalogue_mode == 3) return smi_putstr("TABLE", column(handle, kType));

  t->id = open_file(handle, t->filename, sizeof t->filename, 0);
  if (t->id < 0) {
    int32_t rc = isam_error(handle, t->id, t->filename);
    // The failed open left a negative code in id, but pelago_tables_close recognises only -1 as
    // not open.
    t->id = -1;
    return rc;
  }
  struct dictinfo info;
  if (isam_indexinfo(handle, t->id, &info, 0) != 0) return isam_error(handle, t->id, t->filename);
  // Taken from the schema context's memory and kept in the definition, so later requests use the
  // same buffer.
  if (t->work_record == nullptr) {
    // Going through uint16_t keeps a record length above 32767 positive: 40000 held as the short
    // -25536 becomes 40000 again. The minimum below leaves room for the start key even when the
    // file reports shorter records.
    size_t size = static_cast<size_t>(static_cast<uint16_t>(info.di_recsize)) + 1;
    if (size < kKeyWidth + 1) size = kKeyWidth + 1;
    t->work_record = static_cast<unsigned char*>(tw_mem_alloc(handle->smi->mem, size));
    if (t->work_record == nullptr) return out_of_memory(handle);
    memset(t->work_record, 0, size);
  }

  char schema[129];
  // With one company and a default set, the caller's schema is ignored.
  snprintf(schema, sizeof schema, "%s",
           a->one_company && a->default_company[0] != '\0' ? a->default_company
                                                            : (schema_name ? schema_name : ""));
  pelago_name_in(a, schema, 128);

  memset(state->start_key, 0, kKeyWidth);
  // At most 20 characters are copied into the zeroed 21 bytes, so the key stays terminated for
  // pelago_name_in.
  if (table_name != nullptr) strncpy(reinterpret_cast<char*>(state->start_key), table_name, 20);
  pelago_name_in(a, reinterpret_cast<char*>(state->start_key), kKeyWidth);
  // The order matters: the first call fills current_key, which start_at then uses, and a failure
  // of it skips the start.
  if (isam_indexinfo(handle, t->id, &t->current_key, 1) != 0 || start_at(handle, state) != 0) {
    if (isam_not_found(t->id)) {
      iterator->end_of_data = 1;
      return 2;
    }
    return isam_error(handle, t->id, t->filename);
  }

  // The schema only chooses where the walk begins; the fetch goes on to the companies after it
  // unless one_company is set. An unknown schema leaves NULL, and the fetch answers 2.
  state->company = a->companies;
  if (schema[0] != '\0') {
    state->company = nullptr;
    for (PelagoCompany* p = a->companies; p; p = p->next)
      if (strcmp(p->company_code, schema) == 0) {
        state->company = p;
        break;
      }
  }
  return 0;
}

// Reads "dbtable" until a record passes the tests of the current mode. Columns are filled before
// those tests, so a rejected record leaves its values behind until the next one overwrites them.
int32_t pelago_tables_fetch(RDIIterator* iterator) {
  RDIHandle* handle = iterator->handle;
  PelagoContext* a = adapter_of(handle);
  auto* state = static_cast<PelagoTablesState*>(iterator->catalogue_state);
  RDITable* t = definition(handle);
  if (iterator->catalogue_mode == 3) {
    // Set together with the row, as this list has just one.
    iterator->end_of_data = 1;
    for (int32_t n : {kCatalog, kSchema, kTable, kRemarks}) smi_null(column(handle, n));
    return 0;
  }
  if (state == nullptr || state->company == nullptr) return 2;
  char* record = reinterpret_cast<char*>(t->work_record);
  for (;;) {
    if (isam_read(handle, t->id, record, ISR_NEXT) != 0) {
      if (!isam_not_found(t->id)) return isam_error(handle, t->id, t->filename);
      // The end of "dbtable" ends only the current company; the same records are walked again for
      // the next one.
      if (state->company->next == nullptr || a->one_company) return 2;
      state->company = state->company->next;
      if (start_at(handle, state) != 0 && !isam_not_found(t->id))
        return isam_error(handle, t->id, t->filename);
      continue;
    }
    pelago_name_out(a, record, kKeyWidth);

    smi_null(column(handle, kCatalog));
    if (a->one_company) {
      smi_null(column(handle, kSchema));
    } else {
      // A copy, because the case change and trimming must not touch the company's own code, which
      // later lookups compare.
      char code[12];
      snprintf(code, sizeof code, "%s", state->company->company_code);
      pelago_name_out(a, code, 11);
      rtrim(code);
      if (int32_t rc = smi_putstr(code, column(handle, kSchema))) return rc;
    }
    if (int32_t rc = put_metastr(t->work_record, kKeyWidth, column(handle, kTable))) return rc;
    if (int32_t rc = smi_putstr("TABLE", column(handle, kType))) return rc;
    if (int32_t rc = put_metastr(t->work_record + 21, 61, column(handle, kRemarks))) return rc;

    // Read back from the columns, so the repeat test and the rights check work on the values the
    // row shows.
    char catalog[11], schema[11], table[65];
    smi_getstr(column(handle, kCatalog), catalog, sizeof catalog);
    smi_getstr(column(handle, kSchema), schema, sizeof schema);
    smi_getstr(column(handle, kTable), table, sizeof table);

    // These two lists skip the rights and data file checks below, which apply to mode 0 alone.
    if (iterator->catalogue_mode == 1 || iterator->catalogue_mode == 2) {
      const bool catalogs = iterator->catalogue_mode == 1;
      bool same = false;
      if (int32_t rc = repeats(iterator, catalogs ? catalog : schema, &same)) return rc;
      if (same) continue;
      // Leaves only the listed column filled; mode 1 keeps the catalog and mode 2 the schema.
      for (int32_t n : {catalogs ? kSchema : kCatalog, kTable, kType, kRemarks})
        smi_null(column(handle, n));
      return 0;
    }
    if (iterator->catalogue_mode == 0) {
      if (handle->security_level >= 1) {
        int32_t holds = 0;
        if (int32_t rc = smi_tableprvcheck(iterator, catalog, schema, table, handle->user,
                                           "SELECT", &holds, nullptr))
          return rc;
        if (!holds) continue;
      }
      // Uses the company's own code, not the schema text above, which may have been changed in
      // case or set to NULL.
      if (check_table_file(handle, state->company->company_code, t->work_record) != 1) continue;
    }
    return 0;
  }
}

// The -1 makes a second close harmless and marks the shared definition as not open.
int32_t pelago_tables_close(RDIIterator* iterator) {
  RDITable* t = definition(iterator->handle);
  if (t->id != -1) isam_close(iterator->handle, t->id);
  t->id = -1;
  return 0;
}

}  // extern "C"
