// The name catalogues of the storage interface: RDITables, RDIColumns,
// RDITablePrivileges and RDIColumnPrivileges. The schema manager's
// catalogue operation positions a row producer; these entry points give the
// scan its filter and its early end from the names, and have RDIFetch run
// the catalogue's rows.
#include <string.h>

#include <initializer_list>

#include "storagedriver/catalogue_filter.h"
#include "storagedriver/definition_text.h"
#include "storagedriver/driver_errors.h"
#include "storagedriver/driver_lock.h"
#include "storagedriver/engine_callbacks.h"
#include "storagedriver/rdi_catalogue_entry.h"
#include "storagedriver/rdi_entry_points.h"
#include "storagedriver/rdi_fetch.h"
#include "storagedriver/schema/smi_context.h"

namespace {

constexpr int32_t kSlotColumnPrivileges = 3;
constexpr int32_t kSlotColumns = 4;
constexpr int32_t kSlotTablePrivileges = 37;
constexpr int32_t kSlotTables = 38;

// catalogue_key_depth is compared with these values by size, while RDIColumns also tests
// catalogue_key_levels as a set of these bits. The order 8, 4, 2, 1 therefore matters: a depth of
// 4 meets the schema, table and column tests but not the catalog one. Renumbering a level would
// change both kinds of test.
constexpr int32_t kLevelCatalog = 8;
constexpr int32_t kLevelSchema = 4;
constexpr int32_t kLevelTable = 2;
constexpr int32_t kLevelColumn = 1;

// Only a null pointer counts as not given. An empty string is given, and the entry points rely on
// that difference from empty(): a null name can clear run, while "" takes the same path as any
// other name.
bool given(const char* raw) { return raw != nullptr; }
// A length of -3 marks NUL-terminated text, so only then is the first character looked at. Any
// other negative length on a non-null pointer is not empty here.
bool empty(const char* raw, int32_t length) {
  return raw == nullptr || length == 0 || (length == -3 && raw[0] == '\0');
}
// True for the single character "%" and nothing longer, so "%%" and "a%" fail. A negative length
// other than -3 is taken as zero characters and gives false.
bool is_percent(const char* raw, int32_t length) {
  if (raw == nullptr) return false;
  const size_t n = length == -3 ? strlen(raw) : (length < 0 ? 0 : length);
  return n == 1 && raw[0] == '%';
}
// Looks at the caller's raw text and its length, not at the copy catalogue_name makes. The callers
// combine it with their own pattern flag, because a "%" in a name that is no pattern is an
// ordinary character.
bool has_wildcards(const char* raw, int32_t length) {
  return raw != nullptr && value_has_wildcards(raw, length) > 0;
}

// Posts error 700 with the catalogue's name and the name held in the handle's info. It is reached
// when there is no schema manager or when its table of operations has no entry for this catalogue.
int32_t missing(RDIHandle* h, const char* catalogue) {
  return smi_error(h, 700, catalogue, h->info.name);
}

// A catalogue operation that found nothing (2) leaves no rows to fetch.
int32_t started(RDIIterator* it, int32_t rc) {
  // The fetch routine is set for both accepted codes, 0 and 2. With 2 the iterator is also marked
  // at its end and the code becomes 0, so an empty catalogue is a successful start and not an
  // error.
  it->fetch = rdifetch_metadata;
  if (rc == 2) {
    it->end_of_data = 1;
    return 0;
  }
  return rc;
}

}  // namespace

extern "C" {

// Starts a list of tables, or one of three enumerations chosen through catalogue_mode. The schema
// manager's operation is run first; the names are then added as filters in the order catalog,
// schema, table, types, each of the first three with the kind of early end it allows.
TW_RDI_API int32_t RDITables(void* iterator, const char* catalog, int32_t catalog_length,
                             const char* schema, int32_t schema_length, const char* table,
                             int32_t table_length, const char* types, int32_t types_length) {
  // Declared outside the try block, so the lock is still held when the handler below posts 204,
  // and it is released on every return.
  const tw::pelago::DriverLock driver_lock;
  static constexpr const char* tag = "[RDITables]";
  auto* it = static_cast<RDIIterator*>(iterator);
  RDIHandle* h = catalogue_entry(it, tag, kSlotTables,
                                  {{"catalog", catalog, catalog_length},
                                   {"schema", schema, schema_length},
                                   {"table", table, table_length},
                                   {"typelist", types, types_length}});
  if (h == nullptr) return 3;
  it->call_kind = 24;
  try {
    const int32_t id = CBGetMetadataId(h, it->statement);
    it->catalogue_mode = 0;
    // ODBC's special enumerations need all three names present, so one null pointer keeps mode 0.
    // At most one of the tests can hold, since a name that is "%" is not empty: catalog "%" with
    // schema "" and table "" gives 1, and three empty names with types "%" give 3.
    if (given(catalog) && given(schema) && given(table)) {
      const bool c = empty(catalog, catalog_length), s = empty(schema, schema_length),
                 t = empty(table, table_length);
      if (is_percent(catalog, catalog_length) && s && t) it->catalogue_mode = 1;
      if (is_percent(schema, schema_length) && c && t) it->catalogue_mode = 2;
      if (is_percent(types, types_length) && c && s && t) it->catalogue_mode = 3;
    }
    // A catalog is a pattern only when the ODBC version is not 2 and the metadata id setting is
    // off. Schema and table depend on that setting alone.
    const bool catalog_pattern = h->odbc_version != 2 && id == 0;
    char cat[129], sch[129], tab[129];
    const char* c = catalogue_name(cat, catalog, catalog_length, catalog_pattern, id);
    const char* s = catalogue_name(sch, schema, schema_length, id == 0, id);
    const char* t = catalogue_name(tab, table, table_length, id == 0, id);
    if (h->smi == nullptr || h->smi->ops.tables == nullptr) return missing(h, "TABLES");
    // Comes before the operation and before the first filter is added below, so this start builds
    // its filters from a cleared state.
    catalogue_filter_clear(it);
    const int32_t rc = h->smi->ops.tables(it, c, s, t);
    // The engine takes 3 for a failure; the code itself is posted.
    if (rc != 0 && rc != 2) return RDI_ERROR;
    // In an enumeration "%" and the empty names only choose the kind of list. Made into filters
    // they would be compared with the rows, so modes 1 to 3 skip this whole block.
    if (it->catalogue_mode == 0) {
      const int32_t depth = h->info.catalogue_key_depth;
      const bool like = id == 0;
      // run stays true while the names so far leave the next one able to end the scan. With depth
      // 4, schema "app" and table "ord%", the schema ends exactly and the table by prefix. With
      // schema "a%" the schema ends by prefix, run turns false, and the table is passed on with no
      // end.
      bool run = true;
      CatalogueEnd end = CATALOGUE_END_NONE;
      if (given(catalog)) {
        if (depth == kLevelCatalog) {
          end = CATALOGUE_END_EXACT;
          if (catalog_pattern && has_wildcards(catalog, catalog_length)) {
            end = CATALOGUE_END_PREFIX;
            run = false;
          }
        }
      } else if (depth == kLevelCatalog) {
        // A null catalog fixes no value for the first level of a depth 8 key, so matching schemas
        // and tables may recur under later catalogs and must not end the scan.
        run = false;
      }
      if (int32_t e = catalogue_filter_name(it, 0, catalog, catalog_length, catalog_pattern, id,
                                            end))
        return e;
      end = CATALOGUE_END_NONE;
      if (given(schema)) {
        if (run && depth >= kLevelSchema) {
          end = CATALOGUE_END_EXACT;
          if (like && has_wildcards(schema, schema_length)) {
            end = CATALOGUE_END_PREFIX;
            run = false;
          }
        }
      } else if (depth >= kLevelSchema) {
        run = false;
      }
      if (int32_t e = catalogue_filter_name(it, 1, schema, schema_length, like, id, end)) return e;
      end = CATALOGUE_END_NONE;
      if (given(table) && run)
        end = like && has_wildcards(table, table_length) ? CATALOGUE_END_PREFIX
                                                          : CATALOGUE_END_EXACT;
      if (int32_t e = catalogue_filter_name(it, 2, table, table_length, like, id, end)) return e;
      // The type list filters rows but takes no end, whatever run says.
      if (int32_t e = catalogue_filter_list(it, 3, types, types_length)) return e;
    }
    return catalogue_exit(h, tag, started(it, rc));
  } catch (...) {
    return rdierror(h, 204);
  }
}

// Starts a list of columns. The catalog is never a pattern here, while the other three names are
// patterns unless the metadata id setting is on. An end needs both the depth and the level's bit
// in catalogue_key_levels.
TW_RDI_API int32_t RDIColumns(void* iterator, const char* catalog, int32_t catalog_length,
                              const char* schema, int32_t schema_length, const char* table,
                              int32_t table_length, const char* column, int32_t column_length) {
  const tw::pelago::DriverLock driver_lock;
  static constexpr const char* tag = "[RDIColumns]";
  auto* it = static_cast<RDIIterator*>(iterator);
  RDIHandle* h = catalogue_entry(it, tag, kSlotColumns,
                                  {{"catalog", catalog, catalog_length},
                                   {"schema", schema, schema_length},
                                   {"table", table, table_length},
                                   {"column", column, column_length}});
  if (h == nullptr) return 3;
  it->call_kind = 3;
  try {
    const int32_t id = CBGetMetadataId(h, it->statement);
    const bool like = id == 0;
    char cat[129], sch[129], tab[129], col[129];
    const char* c = catalogue_name(cat, catalog, catalog_length, 0, id);
    const char* s = catalogue_name(sch, schema, schema_length, like, id);
    const char* t = catalogue_name(tab, table, table_length, like, id);
    const char* k = catalogue_name(col, column, column_length, like, id);
    if (h->smi == nullptr || h->smi->ops.columns == nullptr) return missing(h, "COLUMNS");
    catalogue_filter_clear(it);
    it->catalogue_mode = 0;
    const int32_t rc = h->smi->ops.columns(it, c, s, t, k);
    // The engine takes 3 for a failure; the code itself is posted.
    if (rc != 0 && rc != 2) return RDI_ERROR;

    const int32_t depth = h->info.catalogue_key_depth;
    const uint32_t levels = h->info.catalogue_key_levels;
    bool run = true;
    CatalogueEnd end = CATALOGUE_END_NONE;
    // Stricter than RDITables: a given catalog that cannot end the scan itself also clears run. At
    // depth 4 any non-null catalog, even "", therefore leaves schema, table and column as filters
    // without an end.
    if (given(catalog)) {
      if ((levels & kLevelCatalog) && depth == kLevelCatalog)
        end = CATALOGUE_END_EXACT;
      else
        run = false;
    } else if (depth == kLevelCatalog) {
      run = false;
    }
    if (int32_t e = catalogue_filter_name(it, 0, catalog, catalog_length, 0, id, end)) return e;

    // Schema, table and column follow one rule, each with its level.
    struct Level {
      int32_t position;
      const char* raw;
      int32_t length;
      uint32_t bit;
    };
    // The order of this list matters because run carries over from one level to the next. With a
    // null catalog, depth 4, levels 7, schema "app", table "ord%" and column "id", the ends are
    // exact, prefix and none.
    for (const Level& l : {Level{1, schema, schema_length, kLevelSchema},
                           Level{2, table, table_length, kLevelTable},
                           Level{3, column, column_length, kLevelColumn}}) {
      end = CATALOGUE_END_NONE;
      const bool allowed = (levels & l.bit) && depth >= static_cast<int32_t>(l.bit);
      if (given(l.raw)) {
        const bool pattern = like && has_wildcards(l.raw, l.length);
        if (run) {
          if (allowed) end = pattern ? CATALOGUE_END_PREFIX : CATALOGUE_END_EXACT;
          if (pattern || !allowed) run = false;
        }
      } else if (depth >= static_cast<int32_t>(l.bit)) {
        run = false;
      }
      if (int32_t e = catalogue_filter_name(it, l.position, l.raw, l.length, like, id, end))
        return e;
    }
    return catalogue_exit(h, tag, started(it, rc));
  } catch (...) {
    return rdierror(h, 204);
  }
}

// Starts a list of table privileges. Schema and table may be patterns, the catalog may not, and a
// pattern never gives an end here: only exact names do.
TW_RDI_API int32_t RDITablePrivileges(void* iterator, const char* catalog, int32_t catalog_length,
                                      const char* schema, int32_t schema_length,
                                      const char* table, int32_t table_length) {
  const tw::pelago::DriverLock driver_lock;
  static constexpr const char* tag = "[RDITablePrivileges]";
  auto* it = static_cast<RDIIterator*>(iterator);
  RDIHandle* h = catalogue_entry(it, tag, kSlotTablePrivileges,
                                  {{"catalog", catalog, catalog_length},
                                   {"schema", schema, schema_length},
                                   {"table", table, table_length}});
  if (h == nullptr) return 3;
  it->call_kind = 23;
  try {
    const int32_t id = CBGetMetadataId(h, it->statement);
    const bool like = id == 0;
    char cat[129], sch[129], tab[129];
    const char* c = catalogue_name(cat, catalog, catalog_length, 0, id);
    const char* s = catalogue_name(sch, schema, schema_length, like, id);
    const char* t = catalogue_name(tab, table, table_length, like, id);
    if (h->smi == nullptr || h->smi->ops.tableprvs == nullptr)
      return missing(h, "TABLE PRIVILEGES");
    catalogue_filter_clear(it);
    it->catalogue_mode = 0;
    const int32_t rc = h->smi->ops.tableprvs(it, c, s, t);
    // The engine takes 3 for a failure; the code itself is posted.
    if (rc != 0 && rc != 2) return RDI_ERROR;

    const int32_t depth = h->info.catalogue_key_depth;
    bool run = true;
    CatalogueEnd end = CATALOGUE_END_NONE;
    if (given(catalog)) {
      if (depth == kLevelCatalog) end = CATALOGUE_END_EXACT;
    } else if (depth == kLevelCatalog) {
      run = false;
    }
    if (int32_t e = catalogue_filter_name(it, 0, catalog, catalog_length, 0, id, end)) return e;
    end = CATALOGUE_END_NONE;
    if (given(schema)) {
      if (like && has_wildcards(schema, schema_length)) {
        // Depth above 3 means a depth of 4 or 8 among the level values. A schema pattern then
        // stops the table from ending the scan; at depth 2 it leaves run alone, and an exact table
        // name still can.
        if (depth > 3) run = false;
      } else if (run && depth > 3) {
        end = CATALOGUE_END_EXACT;
      }
    } else if (depth > 3) {
      run = false;
    }
    if (int32_t e = catalogue_filter_name(it, 1, schema, schema_length, like, id, end)) return e;
    end = CATALOGUE_END_NONE;
    if (given(table) && !(like && has_wildcards(table, table_length)) && run && depth > 1)
      end = CATALOGUE_END_EXACT;
    if (int32_t e = catalogue_filter_name(it, 2, table, table_length, like, id, end)) return e;
    return catalogue_exit(h, tag, started(it, rc));
  } catch (...) {
    return rdierror(h, 204);
  }
}

// Starts a list of column privileges for one table. Only the column may be a pattern; catalog,
// schema and table are taken as plain names.
TW_RDI_API int32_t RDIColumnPrivileges(void* iterator, const char* catalog, int32_t catalog_length,
                                       const char* schema, int32_t schema_length,
                                       const char* table, int32_t table_length,
                                       const char* column, int32_t column_length) {
  const tw::pelago::DriverLock driver_lock;
  static constexpr const char* tag = "[RDIColumnPrivileges]";
  auto* it = static_cast<RDIIterator*>(iterator);
  RDIHandle* h = catalogue_entry(it, tag, kSlotColumnPrivileges,
                                  {{"catalog", catalog, catalog_length},
                                   {"schema", schema, schema_length},
                                   {"table", table, table_length},
                                   {"column", column, column_length}});
  if (h == nullptr) return 3;
  it->call_kind = 2;
  try {
    const int32_t id = CBGetMetadataId(h, it->statement);
    const bool like = id == 0;
    char cat[129], sch[129], tab[129], col[129];
    const char* c = catalogue_name(cat, catalog, catalog_length, 0, id);
    const char* s = catalogue_name(sch, schema, schema_length, 0, id);
    const char* t = catalogue_name(tab, table, table_length, 0, id);
    const char* k = catalogue_name(col, column, column_length, like, id);
    if (h->smi == nullptr || h->smi->ops.colprvs == nullptr)
      return missing(h, "COLUMN PRIVILEGES");
    catalogue_filter_clear(it);
    it->catalogue_mode = 0;
    const int32_t rc = h->smi->ops.colprvs(it, c, s, t, k);
    // The engine takes 3 for a failure; the code itself is posted.
    if (rc != 0 && rc != 2) return RDI_ERROR;
    // A null or empty table is refused with 208, but only after the operation has run, so a
    // missing or failing operation is reported first. The end mark is set because the operation
    // may already have positioned rows.
    if (empty(table, table_length)) {
      it->end_of_data = 1;
      return rdierror(h, 208, tag);
    }

    const int32_t depth = h->info.catalogue_key_depth;
    bool run = true;
    CatalogueEnd end = CATALOGUE_END_NONE;
    if (given(catalog)) {
      if (depth == kLevelCatalog) end = CATALOGUE_END_EXACT;
    } else if (depth == kLevelCatalog) {
      run = false;
    }
    if (int32_t e = catalogue_filter_name(it, 0, catalog, catalog_length, 0, id, end)) return e;
    end = CATALOGUE_END_NONE;
    if (given(schema)) {
      if (run && depth >= kLevelSchema) end = CATALOGUE_END_EXACT;
    } else if (depth >= kLevelSchema) {
      run = false;
    }
    if (int32_t e = catalogue_filter_name(it, 1, schema, schema_length, 0, id, end)) return e;
    // The table needs no test for null, since an empty one was refused above, nor for wildcards,
    // since it is no pattern here.
    end = run && depth >= kLevelTable ? CATALOGUE_END_EXACT : CATALOGUE_END_NONE;
    if (int32_t e = catalogue_filter_name(it, 2, table, table_length, 0, id, end)) return e;
    end = CATALOGUE_END_NONE;
    // A column pattern is still passed on as a filter, but with no end.
    if (given(column) && run && depth >= kLevelColumn &&
        !(like && has_wildcards(column, column_length)))
      end = CATALOGUE_END_EXACT;
    if (int32_t e = catalogue_filter_name(it, 3, column, column_length, like, id, end)) return e;
    return catalogue_exit(h, tag, started(it, rc));
  } catch (...) {
    return rdierror(h, 204);
  }
}

}  // extern "C"
