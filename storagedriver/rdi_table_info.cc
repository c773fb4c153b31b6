// The table and column information of the storage interface: what a table
// looks like to the engine, copied out of its description in the open-table
// cache, and its row identity for positioned updates and deletes.
#include <string.h>

#include "storagedriver/driver_lock.h"
#include "storagedriver/driver_log.h"
#include "storagedriver/rdi_entry_points.h"
#include "storagedriver/table_cache.h"

namespace {

// The slot numbers index the handle's call_count array and select the timer that begin starts and
// end stops, so two entry points sharing one would mix their figures.
constexpr int32_t kSlotGetColumnInfo = 18;
constexpr int32_t kSlotGetTableInfo = 21;
constexpr int32_t kSlotTablePKInfo = 36;
// Call kinds of the temporary iterator.
constexpr int32_t kKindTableInfo = 11;
constexpr int32_t kKindColumnInfo = 12;
// The column id under which the fetch returns a row's record number.
constexpr int32_t kRowIdColumn = -2;
// Kept apart from 3, which these entry points return for a refused handle, an iterator that could
// not be made or an exception, so a caller can tell a missing table from a failed call.
constexpr int32_t kTableNotFound = 4;

// Callers may pass null for a name, and a null pointer must not reach a %s of the log format.
const char* text(const char* name) { return name ? name : ""; }

// The description's names hold up to 128 characters; the engine's 127.
void copy_name(char* field, const char* name) {
  // Stopping at RDI_NAME_SIZE - 1 leaves room for the terminator: a 128-character name is cut to
  // 127 and the zero lands at index 127. The field must hold RDI_NAME_SIZE bytes, and name must
  // not be null.
  size_t n = strnlen(name, RDI_NAME_SIZE - 1);
  memcpy(field, name, n);
  field[n] = '\0';
}

// Starts the call's timer and counter, logs its entry with the names, and
// makes the iterator through which the table is looked up.
RDIIterator* begin(RDIHandle* h, void* sh, int32_t slot, const char* tag, int32_t kind,
                   const char* catalog, const char* schema, const char* table) {
  // Any set bit of log_mask turns on timing and counting; bit 1 adds the entry lines and bit 2 the
  // results. With a mask of 2 a call is timed and its results logged, but its arguments are not.
  if (h->log_mask != 0) {
    rdi_starttimer(h, slot);
    ++h->call_count[slot];
    if (h->log_mask & 1)
      rdilog(h,
             "%s Entry\n%s  sh = (%p)\n%s  si = (%p)\n%s  catalog = (%s)\n%s  schema = (%s)\n"
             "%s  table = (%s)\n",
             tag, tag, sh, tag, static_cast<void*>(h), tag, text(catalog), tag, text(schema), tag,
             text(table));
  }
  h->statement = sh;
  auto* it = static_cast<RDIIterator*>(RDIOpenIterator(sh, h));
  // The timer may already be running here, so the caller still has to call end when it gets null;
  // there is no iterator to close in that case.
  if (it == nullptr) return nullptr;
  it->call_kind = kind;
  h->current_call = slot;
  return it;
}

// Pairs with the timer start under the same log_mask test, and is called on the failure returns
// that follow begin as well as on success.
void end(RDIHandle* h, int32_t slot) {
  if (h->log_mask != 0) rdi_endtimer(h, slot);
}

// Takes both records of one column, c from the table's columns and i from its column_info, so the
// two must come from the same index. Every output line starts with its own tag, which is why tag
// recurs in the arguments; a new line needs its tag and value added at the same position as in the
// format. The scale is printed twice, as decimal_digits and as scale.
void log_column(RDIHandle* h, const char* tag, const RDIColumn& c, const RDIColumnInfo& i) {
  const extended_type_info& t = i.type_info;
  rdilog(h,
         "%s  column_id = (%d)\n%s  catalog = (%s)\n%s  schema = (%s)\n%s  table = (%s)\n"
         "%s  column = (%s)\n%s  type = (%d)\n%s  type_name = (%s)\n%s  column_size = (%d)\n"
         "%s  display_size = (%d)\n%s  buffer_length = (%d)\n%s  octet_length = (%d)\n"
         "%s  decimal_digits = (%d)\n%s  num_prec_radix = (%d)\n%s  nullable = (%d)\n"
         "%s  precision = (%d)\n%s  scale = (%d)\n%s  datatype_family = (%d)\n"
         "%s  datatype_identifier = (%d)\n%s  offset = (%d)\n%s  data_length = (%d)\n"
         "%s  local_type_name = (%s)\n%s  concise_type = (%d)\n%s  auto_unique = (%d)\n"
         "%s  index_operators = (%u)\n%s  attributes = (%s)\n",
         tag, i.column_id, tag, i.catalog, tag, i.schema, tag, i.table, tag, i.column, tag, t.type,
         tag, t.type_name, tag, t.column_size, tag, t.display_size, tag, c.buffer_length, tag,
         t.length, tag, t.scale, tag, t.radix, tag, t.nullable, tag, t.precision, tag, t.scale,
         tag, c.family, tag, c.identifier, tag, c.offset, tag, c.data_length, tag,
         t.local_type_name, tag, t.verbose_type, tag, t.auto_unique, tag, c.index_operators, tag,
         c.attributes);
}

}  // namespace

extern "C" {

// Looks the table up through a temporary iterator and copies the summary out before that iterator
// is closed. A null info is accepted: the call then just tells whether the table can be opened,
// with 0 or 4.
int32_t RDIGetTableInfo(void* sh, void* handle, const char* catalog, const char* schema,
                        const char* table, RDITableInfo* info) {
  // Taken before the handle is looked at and held until the function returns, so the lookup, the
  // copy and the closing of the iterator happen under one lock.
  const tw::pelago::DriverLock driver_lock;
  static constexpr const char* tag = "[RDIGetTableInfo]";
  auto* h = static_cast<RDIHandle*>(handle);
  // Must come before begin, which reads the handle's fields straight away.
  if (check_rdi_handle(h, tag, 0)) return 3;
  try {
    RDIIterator* it = begin(h, sh, kSlotGetTableInfo, tag, kKindTableInfo, catalog, schema, table);
    if (it == nullptr) {
      end(h, kSlotGetTableInfo);
      return 3;
    }
    // Any nonzero result becomes 4 here, whatever the cause, while RDIGetColumnInfo hands the code
    // on unchanged.
    if (rdi_openfile(it, catalog, schema, table, RDI_OPEN_DESCRIBE, 0) != 0) {
      if (h->log_mask & 2) rdilog(h, "%s Schema Returns - RDI_TABLE_NOT_FOUND\n", tag);
      RDICloseIterator(it);
      end(h, kSlotGetTableInfo);
      return kTableNotFound;
    }
    const RDITable* t = it->table;
    if (info != nullptr) {
      copy_name(info->catalog, t->catalog);
      copy_name(info->schema, t->schema);
      copy_name(info->name, t->table);
      info->column_count = t->column_count;
      // Matches the single row id column that RDITablePKInfo reports as the key.
      info->pk_column_count = 1;
      info->concur_length = t->record_length;
      if (h->log_mask & 2)
        rdilog(h,
               "%s Schema Returns\n%s  catalog = (%s)\n%s  schema = (%s)\n%s  name = (%s)\n"
               "%s  column_count = (%d)\n%s  pk_column_count = (%d)\n%s  concur_length = (%d)\n"
               "%s Exit with success\n",
               tag, tag, info->catalog, tag, info->schema, tag, info->name, tag,
               info->column_count, tag, info->pk_column_count, tag, info->concur_length, tag);
    }
    RDICloseIterator(it);
    end(h, kSlotGetTableInfo);
    return 0;
  } catch (...) {
    // An exception must not cross the C interface, so it is turned into the general error status.
    return 3;
  }
}

// Fills the caller's array with the first columns of the table, in table order. The number copied
// is not returned: asking for 10 columns of a 4-column table fills 4 records and leaves the other
// 6 as they were.
int32_t RDIGetColumnInfo(void* sh, void* handle, const char* catalog, const char* schema,
                         const char* table, int32_t column_count, RDIColumnInfo* columns) {
  const tw::pelago::DriverLock driver_lock;
  static constexpr const char* tag = "[RDIGetColumnInfo]";
  auto* h = static_cast<RDIHandle*>(handle);
  if (check_rdi_handle(h, tag, 1)) return 3;
  try {
    RDIIterator* it =
        begin(h, sh, kSlotGetColumnInfo, tag, kKindColumnInfo, catalog, schema, table);
    if (it == nullptr) {
      end(h, kSlotGetColumnInfo);
      return 3;
    }
    if (h->log_mask & 1) rdilog(h, "%s  column_count = (%d)\n%s  dci = (%p)\n", tag,
                                column_count, tag, static_cast<void*>(columns));
    int32_t rc = rdi_openfile(it, catalog, schema, table, RDI_OPEN_DESCRIBE, 0);
    if (rc == 0) {
      const RDITable* t = it->table;
      // Never more records than the table describes, whatever the count asked.
      int32_t n = column_count < t->column_count ? column_count : t->column_count;
      // A negative count would become a huge size in the cast below, so it is treated as 0, as is
      // a missing array on either side; the status stays 0.
      if (n < 0 || columns == nullptr || t->column_info == nullptr) n = 0;
      memcpy(columns, t->column_info, sizeof(RDIColumnInfo) * static_cast<size_t>(n));
      if (h->log_mask & 2) {
        for (int32_t i = 0; i < n; ++i) log_column(h, tag, t->columns[i], t->column_info[i]);
        rdilog(h, "%s Exit with success\n", tag);
      }
    } else if (h->log_mask & 2) {
      rdilog(h, "%s Exit with status %d\n", tag, rc);
    }
    RDICloseIterator(it);
    end(h, kSlotGetColumnInfo);
    return rc;
  } catch (...) {
    return 3;
  }
}

// Answers without opening the table or making an iterator, so the names serve the log alone and
// the result is the same for a table that does not exist. If given, keys needs room for one entry.
int32_t RDITablePKInfo(void* sh, void* handle, const char* catalog, const char* schema,
                       const char* table, int32_t* key_count, RDIKeyColumn* keys,
                       RDITableInfo* info, void*) {
  const tw::pelago::DriverLock driver_lock;
  static constexpr const char* tag = "[RDITablePKInfo]";
  auto* h = static_cast<RDIHandle*>(handle);
  if (check_rdi_handle(h, tag, 1)) return 3;
  if (h->log_mask != 0) {
    rdi_starttimer(h, kSlotTablePKInfo);
    ++h->call_count[kSlotTablePKInfo];
    if (h->log_mask & 1)
      rdilog(h,
             "%s Entry\n%s  sh = (%p)\n%s  si = (%p)\n%s  catalog = (%s)\n%s  schema = (%s)\n"
             "%s  table = (%s)\n%s  num_cols = (%p)\n%s  cols = (%p)\n%s  sti = (%p)\n",
             tag, tag, sh, tag, handle, tag, text(catalog), tag, text(schema), tag, text(table),
             tag, static_cast<void*>(key_count), tag, static_cast<void*>(keys), tag,
             static_cast<void*>(info));
  }
  // Every table's key for the engine is its row id.
  if (keys != nullptr) {
    copy_name(keys[0].column_name, "ISAM_ROWID");
    keys[0].column_id = kRowIdColumn;
  }
  // The count tells how many entries were filled in, so it is 0 when the caller passed no array,
  // not the size of the key.
  if (key_count != nullptr) *key_count = keys != nullptr ? 1 : 0;
  if (keys != nullptr && (h->log_mask & 2))
    rdilog(h, "%s  cols->column_name = (%s)\n%s  cols->column_id = (%d)\n", tag,
           keys[0].column_name, tag, keys[0].column_id);
  end(h, kSlotTablePKInfo);
  return 0;
}

}  // extern "C"
