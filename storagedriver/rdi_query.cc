// The query start: RDIStartQuery opens the table through the open-table
// cache, checks the select right and turns the qualifiers into an access
// path (a direct read by row id, the best-scoring index, a fast-mode skip
// scan, a direct read of the data file, or record-number order).
#include "storagedriver/rdi_query.h"

#include <string.h>

#include <string>
#include <vector>

#include "isam/isam_types.h"
#include "storagedriver/driver_errors.h"
#include "storagedriver/driver_lock.h"
#include "storagedriver/driver_log.h"
#include "storagedriver/index_choice.h"
#include "storagedriver/isam_access.h"
#include "storagedriver/key_order.h"
#include "storagedriver/qualifiers.h"
#include "storagedriver/rdi_entry_points.h"
#include "storagedriver/rdi_fetch.h"
#include "storagedriver/row_tests.h"
#include "storagedriver/scan_start.h"
#include "storagedriver/slot_reader.h"
#include "storagedriver/table_cache.h"

namespace {

constexpr int32_t kSlotStartQuery = 33;
constexpr const char* kTag = "[RDIStartQuery]";
constexpr int32_t kModeFirst = 0;
constexpr int32_t kModeEqual = 5;
constexpr int32_t kReadNext = 2;
constexpr int32_t kRecordOrder = -1;
constexpr uint16_t kVariableLength = 0x8000;

// The table's name as messages show it: catalog and schema each with a dot,
// left out when empty.
std::string dotted_name(const RDITableInfo* sti) {
  std::string name;
  if (sti->catalog[0] != '\0') {
    name += sti->catalog;
    name += '.';
  }
  if (sti->schema[0] != '\0') {
    name += sti->schema;
    name += '.';
  }
  name += sti->name;
  return name;
}

void log_entry(RDIHandle* h, RDIIterator* it, RDITableInfo* sti, int32_t count,
               RDIQualifier** qualifiers) {
  if (h->log_mask & 1) {
    rdilog(h, "%s Entry\n", kTag);
    rdilog(h, "%s  si = (%p)\n%s  sti = (%p)\n", kTag, static_cast<void*>(it), kTag,
           static_cast<void*>(sti));
    rdilog(h, "%s  ->catalog = (%p) \"%s\"\n%s  ->schema = (%p) \"%s\"\n%s  ->name = (%p) \"%s\"\n",
           kTag, static_cast<void*>(sti->catalog), sti->catalog, kTag,
           static_cast<void*>(sti->schema), sti->schema, kTag, static_cast<void*>(sti->name),
           sti->name);
    rdilog(h, "%s  qualifier_count = (%d)\n%s  qualifiers = (%p)\n", kTag, count, kTag,
           static_cast<void*>(qualifiers));
  }
  if (h->log_mask & 256) {
    rdilog(h, "%s Qualifiers\n", kTag);
    rdilog(h, "%s  ->catalog = \"%s\"\n%s  ->schema = \"%s\"\n%s  ->name = \"%s\"\n", kTag,
           sti->catalog, kTag, sti->schema, kTag, sti->name);
    rdilog(h, "%s  qualifier_count = (%d)\n", kTag, count);
    for (int32_t i = 0; i < count && qualifiers != nullptr; ++i) {
      const RDIQualifier* q = qualifiers[i];
      if (q == nullptr) continue;
      rdilog(h, "%s  -> qualifier (%d)\n%s     -> column_id (%d)\n%s     -> operation (%d) %s\n",
             kTag, i, kTag, q->column_id, kTag, q->operation, operation_name(q->operation));
      rdilog(h, "%s     -> column_info (%p)\n%s     -> column_info2 (%p)\n", kTag,
             static_cast<void*>(q->column_info), kTag, static_cast<void*>(q->column_info2));
      rdilog(h, "%s     -> value (%p)\n%s     -> expr (%p)\n", kTag, q->value, kTag, q->expr);
    }
  }
}

int32_t finish(RDIHandle* h, int32_t status) {
  if (h->log_mask & 2) {
    if (status == 0)
      rdilog(h, "%s Exit with success\n", kTag);
    else
      rdilog(h, "%s Exit with status %d\n", kTag, status);
  }
  if (h->log_mask != 0) rdi_endtimer(h, kSlotStartQuery);
  return status;
}

// Sets up the direct sequential read; the data file opens at the first fetch.
int32_t open_data_file(RDIIterator* it) {
  RDITable* t = it->table;
  it->fetch = rdifetch_fread;
  t->rows_read = 0;
  const int e = rdi_open_slots(it);
  if (e != 0) return system_error(it->handle, e, (std::string(t->filename) + ".dat").c_str());
  return 0;
}

int32_t start_query(RDIIterator* it, RDITableInfo* sti, RDIColumnInfo* columns,
                    int32_t* key_columns, int32_t count, RDIQualifier** qualifiers) {
  RDIHandle* h = it->handle;
  it->qualifier_count = count;
  h->statement = it->statement;
  it->call_kind = 19;
  it->scan_method = 0;
  it->fetch = rdifetch_isam;
  it->row_test_count = 0;
  if (count > 0 && qualifiers == nullptr) count = 0;

  // A reset iterator keeps the table its first start opened; one whose
  // first start failed before a table was there opens it now.
  if (it->attached == 0 || it->table == nullptr) {
    // A table opened now may sit where another one was.
    it->index_choice.table = nullptr;
    int32_t rc = rdi_openfile(it, sti->catalog, sti->schema, sti->name, RDI_OPEN_FILE, 0);
    if (rc == 4) return rdierror(h, 215, dotted_name(sti).c_str());
    if (rc != 0) return rc;
    RDITable* t = it->table;
    if (h->log_mask & 8192)
      rdilog(h, "%s open file id (%d) filename (%s) data (%p)\n", kTag, t->id, t->filename,
             static_cast<void*>(t->record));
    if (h->security_level > 0 && !(t->privileges & 1))
      return rdierror(h, 207, "select", sti->name);
    // A table the cache hands out again brings the choice its last
    // iterator kept; the start takes it only for the same qualifier shape.
    if (const RDICacheEntry* fc = it->cache_entry; fc != nullptr && fc->table == t && fc->choice.table == t)
      it->index_choice = fc->choice;
  }
  if (it->start_hook)
    return it->start_hook(it, sti, columns, key_columns, count,
                          reinterpret_cast<void**>(qualifiers));

  RDITable* t = it->table;
  // A join's inner table restarts once per outer row with the same
  // equalities: the choice kept from the last start is taken at once.
  int32_t restarted = 0;
  if (count > 0) {
    if (int32_t rc = restart_kept_choice(it, count, qualifiers, &restarted)) return rc;
  }
  // A range bound the column's type changed, or one the file's field cannot
  // hold, is left to the engine's own test. (A restart holds only
  // equalities, which mark no key order.)
  if (restarted == 0) rdi_key_order(it, count, qualifiers);
  auto bound_exact = [&](const RDIQualifier* q) {
    return qualifier_bound_exact(q) != 0 && qualifier_bound_held(it, q) != 0 && rdi_key_order_bound(it, q) != 0;
  };
  std::vector<RDIQualifier*> exact;
  int32_t first_inexact = 0;
  while (restarted == 0 && first_inexact < count && bound_exact(qualifiers[first_inexact])) ++first_inexact;
  if (restarted == 0 && first_inexact < count) {
    exact.assign(qualifiers, qualifiers + first_inexact);
    for (int32_t i = first_inexact + 1; i < count; ++i)
      if (bound_exact(qualifiers[i])) exact.push_back(qualifiers[i]);
    qualifiers = exact.data();
    count = static_cast<int32_t>(exact.size());
  }
  if (restarted == 0 && count > 0) {
    int32_t found = 0;
    if (int32_t rc = check_rowidkey(it, qualifiers, count, &found)) return rc;
    if (!found) {
      it->start_mode = kModeFirst;
      it->read_mode = kReadNext;
      it->start_length = 0;
      it->startkey = t->primary_key;
      if (int32_t rc = select_index(it, count, qualifiers, &found)) return rc;
    }
    if (!found && h->fastmode != 0) {
      if (int32_t rc = score_fastmode(it, count, qualifiers, &found)) return rc;
    }
  }

  if (it->scan_method == 0 && !(h->flags & RDI_FLAG_NO_OPEN)) {
    // The record layout of an open file does not change: read once while
    // it stays open. The record count is read where the scan ends.
    if (!t->layout_known || t->layout_file != t->id) {
      struct dictinfo summary{};
      if (isam_indexinfo(h, t->id, &summary, 0) < 0) return isam_error(h, t->id, t->filename);
      t->layout_nkeys = static_cast<uint16_t>(summary.di_nkeys);
      t->layout_recsize = static_cast<uint16_t>(summary.di_recsize);
      t->layout_file = t->id;
      t->layout_known = 1;
    }
    // A slot longer than the described record would not fit its buffer:
    // such a file is read through the ISAM engine.
    const int32_t slot_record = t->layout_recsize;
    // A linked file's data lie where its link file says: read through the
    // engine, which follows it.
    if (!(t->layout_nkeys & kVariableLength) && slot_record <= t->record_length &&
        !tw::pelago::SlotReader::linked(t->filename)) {
      it->scan_method = 4;
      it->record_length = slot_record;
      it->rows_expected = -1;
    }
  }

  // The slot count of an earlier direct read would pass for the row id.
  t->rows_read = 0;
  if (it->scan_method != 2) rdi_setup_row_tests(it, qualifiers, count);
  switch (it->scan_method) {
    case 0:
      return start_no_index(it);
    case 1:
      return start_index(it, count, qualifiers);
    case 2:
      return setup_rowidkey(it, qualifiers, count);
    case 3:
      it->fetch = rdifetch_fastmode;
      return start_fastmode(it, qualifiers, count);
    case 4:
      return open_data_file(it);
    default:
      return 0;
  }
}

}  // namespace

extern "C" int32_t check_rowidkey(RDIIterator* it, RDIQualifier** qualifiers, int32_t count,
                                  int32_t* found) {
  *found = 0;
  RDIHandle* h = it->handle;
  RDITable* t = it->table;
  if (count != 1 || h->info.rowid_lookup == 0 || qualifiers == nullptr || qualifiers[0] == nullptr)
    return 0;
  RDIQualifier* q = qualifiers[0];
  RDIColumn* c = rdi_table_column(t, q->column_id);
  // The direct read needs the constant it reads by.
  if (c == nullptr || c->column_kind != 1 || q->operation != RDI_OP_EQUAL || q->expr == nullptr ||
      q->value == nullptr)
    return 0;
  *found = 1;
  it->read_mode = kModeEqual;
  it->single_row = 1;
  it->terminate = nullptr;
  it->scan_method = 2;
  const size_t length = c->index_length > 0 ? static_cast<size_t>(c->index_length) : 0;
  // The iterator's own room where it suffices, so that a restart allocates
  // nothing and its reset keeps the memory handle.
  it->keybuf = length + 1 <= sizeof it->start_key
                   ? it->start_key
                   : static_cast<unsigned char*>(tw_mem_alloc(it->mem, length + 1));
  RDIRestriction* element =
      it->prefix_used >= 0 && it->prefix_used < RDI_PREFIX_ELEMENTS
          ? &it->prefix_elements[it->prefix_used++]
          : static_cast<RDIRestriction*>(tw_mem_alloc(it->mem, sizeof(RDIRestriction)));
  if (it->keybuf == nullptr || element == nullptr) return rdierror(h, 204);
  memset(it->keybuf, 0, length + 1);
  memset(element, 0, sizeof *element);
  element->kind = 1;
  element->column = c;
  it->restrictions = element;
  it->keybuf_check = 1;
  if (t->current_index != kRecordOrder) {
    memset(&t->current_key, 0, sizeof t->current_key);
    t->current_index = kRecordOrder;
    it->start_mode = kModeFirst;
    it->startkey = kRecordOrder;
    rdilog_isam_start(it);
    if (isam_start(h, t->id, &t->current_key, 0, reinterpret_cast<char*>(t->record),
                   kModeFirst) < 0) {
      if (!isam_not_found(t->id)) return isam_error(h, t->id, t->filename);
      it->end_of_data = 1;
    }
  }
  return 0;
}

extern "C" int32_t setup_rowidkey(RDIIterator* it, RDIQualifier** qualifiers, int32_t count) {
  if (count < 1 || qualifiers == nullptr || qualifiers[0] == nullptr) return 0;
  RDIColumn* c = rdi_table_column(it->table, qualifiers[0]->column_id);
  if (c == nullptr || c->put == nullptr) return 0;
  c->put_flag = 0;
  if (int32_t rc = c->put(c, static_cast<Value*>(qualifiers[0]->value))) return rc;
  if (it->keybuf != nullptr && c->data != nullptr && c->index_length > 0)
    memcpy(it->keybuf, c->data, static_cast<size_t>(c->index_length));
  return 0;
}

extern "C" int32_t RDIStartQuery(void* iterator, RDITableInfo* sti, RDIColumnInfo* columns,
                                 int32_t* key_columns, int32_t count, RDIQualifier** qualifiers) {
  const tw::pelago::DriverLock driver_lock;
  auto* it = static_cast<RDIIterator*>(iterator);
  if (check_iterator_handle(it, kTag)) return 3;
  RDIHandle* h = it->handle;
  try {
    if (h->log_mask != 0) {
      rdi_starttimer(h, kSlotStartQuery);
      ++h->call_count[kSlotStartQuery];
    }
    if (sti == nullptr) {
      h->statement = it->statement;
      return finish(h, rdierror(h, 208, "RDIStartQuery"));
    }
    log_entry(h, it, sti, count, qualifiers);
    return finish(h, start_query(it, sti, columns, key_columns, count, qualifiers));
  } catch (...) {
    return finish(h, rdierror(h, 204));
  }
}
