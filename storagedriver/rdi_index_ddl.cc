// Index DDL of the storage interface: RDICreateIndex and RDIDropIndex keep
// the schema manager's index rows and the keys of the table's ISAM file in
// step. An index is either a new key added to the file or a declaration
// over a key the file already has, checked against its key description.
#include <string.h>

#include <vector>

#include "isam/isam_types.h"
#include "storagedriver/driver_errors.h"
#include "storagedriver/driver_lock.h"
#include "storagedriver/driver_log.h"
#include "storagedriver/isam_access.h"
#include "storagedriver/rdi_ddl.h"
#include "storagedriver/rdi_entry_points.h"
#include "storagedriver/schema/indexes.h"
#include "storagedriver/schema/smi_context.h"
#include "storagedriver/schema/table_snapshot.h"
#include "storagedriver/table_cache.h"

namespace {

using tw::rdi_ddl::Call;
using tw::rdi_ddl::IsamFile;
using tw::rdi_ddl::kExclusive;
using tw::rdi_ddl::kMappedFile;
using tw::rdi_ddl::load_definition;
using tw::rdi_ddl::may_change_table;
using tw::rdi_ddl::not_available;
using tw::rdi_ddl::run_call;

constexpr int32_t kSlotCreateIndex = 6;
constexpr int32_t kSlotDropIndex = 12;
constexpr int32_t kKindIndex = 4;
constexpr int32_t kDefaultMode = 0;

SMIOperations* operations(RDIHandle* h) { return h->smi != nullptr ? &h->smi->ops : nullptr; }

// Whether the index columns, in their order, cover the key's parts
// exactly: each column's field (with its indicator) uses up the parts from
// where the column before it stopped, so a part may take two adjacent
// columns and a column two adjacent parts; no part may keep bytes at the
// end. Columns in another order than the key's parts never match, as the
// index would then promise an order the key does not keep.
bool covers_key(const RDITable* t, const RDIIndexColumn* columns, int32_t count,
                struct keydesc key) {
  int32_t p = 0;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t id = columns[i].column_id;
    if (id < 1 || id > t->column_count) return false;
    int32_t offset = t->columns[id - 1].offset;
    int32_t left = t->columns[id - 1].data_length;
    while (p < key.k_nparts && key.k_part[p].kp_leng <= 0) ++p;
    while (left > 0) {
      if (p >= key.k_nparts) return false;
      struct keypart& part = key.k_part[p];
      if (part.kp_start != offset) return false;
      if (left > part.kp_leng) {
        offset += part.kp_leng;
        left -= part.kp_leng;
        part.kp_leng = 0;
        ++p;
      } else {
        part.kp_start = static_cast<int16_t>(part.kp_start + left);
        part.kp_leng = static_cast<int16_t>(part.kp_leng - left);
        left = 0;
      }
    }
  }
  for (int32_t q = 0; q < key.k_nparts; ++q)
    if (key.k_part[q].kp_leng > 0) return false;
  return true;
}

// Whether an index of the table's definition has exactly the key's parts.
bool key_still_named(const RDITable* t, const struct keydesc& key) {
  for (int32_t number = 1; number <= t->index_count; ++number) {
    int32_t matched = 0;
    bool same = true;
    for (int32_t i = 0; i < t->index_part_count && same; ++i) {
      const RDIIndexPart& part = t->index_parts[i];
      if (part.index_number != number) continue;
      if (part.column_id < 1 || part.column_id > t->column_count || matched >= key.k_nparts) {
        same = false;
        break;
      }
      const RDIColumn& c = t->columns[part.column_id - 1];
      const struct keypart& kp = key.k_part[matched++];
      same = kp.kp_start == c.index_offset && kp.kp_leng == c.index_length;
    }
    if (same && matched > 0 && matched == key.k_nparts) return true;
  }
  return false;
}

int32_t create_index(Call& call, RDITableInfo* sti, RDIIndexName* index, int32_t unique,
                     int32_t count, RDIIndexColumn* columns) {
  RDIIterator* it = call.it();
  RDIHandle* h = call.handle();
  SMIOperations* ops = operations(h);
  if (ops == nullptr || ops->indexcreate == nullptr) return not_available(h, "CREATE INDEX");
  if (sti == nullptr || index == nullptr || columns == nullptr || count < 1)
    return rdierror(h, 208, call.tag());
  const int32_t k = columns[0].key_number;
  cacheclear(h);
  if (load_definition(it, sti) != 0) return RDI_ERROR;
  if (may_change_table(it, "CREATE INDEX") != 0) return RDI_ERROR;
  RDITable* t = it->table;
  const uint32_t flags = t->table_flags;
  const std::string table_file = t->filename;
  IsamFile file(h);
  int32_t keys = 0;
  int32_t record_length = 0;
  if (file.open(table_file.c_str(), k == 0 ? kExclusive : kDefaultMode) != 0 ||
      file.summary(&keys, &record_length) != 0) {
    cachefree(it);
    return RDI_ERROR;
  }
  if (k == 0) {
    if (flags & kMappedFile) {
      cachefree(it);
      return rdierror(h, 218, file.name());
    }
    columns[0].key_number = keys + 1;
  } else if (k > keys) {
    cachefree(it);
    return rdierror(h, 221, k, keys, file.name());
  } else {
    struct keydesc key;
    memset(&key, 0, sizeof key);
    if (isam_indexinfo(h, file.fd(), &key, k) < 0) {
      cachefree(it);
      return isam_error(h, file.fd(), file.name());
    }
    if (!covers_key(t, columns, count, key)) {
      cachefree(it);
      return smi_error(h, 512);
    }
  }
  // A new key the file then refuses puts the table's rows back from this
  // copy: dropping the index again would leave the table row's totals
  // changed (a primary key it took, for one).
  SMITableSnapshot snapshot;
  if (k == 0 && smi_snapshot_take(h, sti, &snapshot) != 0) {
    cachefree(it);
    return RDI_ERROR;
  }
  // The engine says 1 for a unique index; the dictionary's code is 0 for
  // one, any other value for an index with duplicates.
  const int32_t created =
      ops->indexcreate(it, sti, index, unique != 0 ? 0 : 1, count, columns);
  if (k == 0) columns[0].key_number = 0;
  cachefree(it);
  if (created != 0) return RDI_ERROR;
  cacheclose(it, sti->catalog, sti->schema, sti->name);
  if (k != 0) return file.close();

  // The new key goes into the file from the new definition's parts.
  int32_t rc = load_definition(it, sti);
  if (rc == 0) {
    it->table->id = file.fd();
    rc = rdi_addindex(h, it->table);
    it->table->id = -1;
    it->table->openmode = -1;
  }
  if (rc == 0) rc = file.close();
  cachefree(it);
  cacheclear(h);
  if (rc == 0) return 0;
  file.close();
  if (ops->indexdrop != nullptr) {
    int32_t dropped_key = 0;
    ops->indexdrop(it, index, sti, &dropped_key);
  }
  smi_snapshot_restore(h, sti, snapshot);
  cacheclear(h);
  return RDI_ERROR;
}

int32_t drop_index(Call& call, RDIIndexName* index) {
  RDIIterator* it = call.it();
  RDIHandle* h = call.handle();
  SMIOperations* ops = operations(h);
  if (ops == nullptr || ops->indexdrop == nullptr) return not_available(h, "DROP INDEX");
  if (ops->indexlookup == nullptr) return not_available(h, "INDEX LOOKUP");
  if (index == nullptr) return rdierror(h, 208, call.tag());
  RDITableInfo table;
  memset(&table, 0, sizeof table);
  if (ops->indexlookup(it, index, &table) != 0) return RDI_ERROR;
  table.catalog[sizeof table.catalog - 1] = '\0';
  table.schema[sizeof table.schema - 1] = '\0';
  table.name[sizeof table.name - 1] = '\0';
  cacheclear(h);
  if (load_definition(it, &table) != 0) return RDI_ERROR;
  if (may_change_table(it, "DROP INDEX") != 0) return RDI_ERROR;
  RDITable* t = it->table;
  const bool mapped = (t->table_flags & kMappedFile) != 0;
  IsamFile file(h);
  if (!mapped && file.open(t->filename, kExclusive) != 0) {
    cachefree(it);
    return RDI_ERROR;
  }
  // The rows go first; a key the file then refuses to give up brings
  // them back, so dictionary and file keep naming the same keys.
  SMITableSnapshot snapshot;
  if (!mapped && smi_snapshot_take(h, &table, &snapshot) != 0) {
    cachefree(it);
    return RDI_ERROR;
  }
  int32_t key_number = 0;
  if (ops->indexdrop(it, index, &table, &key_number) != 0) {
    cachefree(it);
    cacheclear(h);
    smi_snapshot_restore(h, &table, snapshot);
    return RDI_ERROR;
  }
  int32_t rc = 0;
  if (!mapped) {
    struct keydesc key;
    memset(&key, 0, sizeof key);
    if (isam_indexinfo(h, file.fd(), &key, key_number) < 0)
      rc = isam_error(h, file.fd(), file.name());
    // A key another index still stands on (an index declared over an
    // existing key shares it) stays in the file.
    bool shared = false;
    if (rc == 0) {
      cachefree(it);
      cacheclear(h);
      rc = load_definition(it, &table);
      if (rc == 0) shared = key_still_named(it->table, key);
    }
    // Only a key the file gives up moves the later keys down; the
    // dictionary follows first, and is put back when the file refuses.
    if (rc == 0 && !shared) {
      if (smi_indexkeydeleted(it, &table, key_number) != 0)
        rc = RDI_ERROR;
      else if (isam_delindex(h, file.fd(), &key) < 0)
        rc = isam_error(h, file.fd(), file.name());
    }
    if (rc == 0) rc = file.close();
  }
  cachefree(it);
  cacheclear(h);
  it->table = nullptr;
  if (rc != 0) {
    smi_snapshot_restore(h, &table, snapshot);
    cacheclear(h);
  }
  return rc;
}

}  // namespace

extern "C" {

int32_t RDICreateIndex(void* iterator, RDITableInfo* sti, RDIIndexName* index, int32_t unique,
                       int32_t count, RDIIndexColumn* columns) {
  const tw::pelago::DriverLock driver_lock;
  return run_call(iterator, "[RDICreateIndex]", kSlotCreateIndex, kKindIndex,
                  [&](Call& call) -> int32_t {
    call.log_table("sti", sti);
    call.log_table("index", index);
    if (call.logging_entry()) {
      RDIHandle* h = call.handle();
      rdilog(h, "%s  unique = (%d)\n%s  num_cols = (%d)\n%s  sid = (%p)\n", call.tag(), unique,
             call.tag(), count, call.tag(), static_cast<void*>(columns));
      for (int32_t i = 0; columns != nullptr && i < count; ++i)
        rdilog(h,
               "%s   sid[%d]\n%s    ->column_name = (%s)\n%s    ->column_id = (%d)\n"
               "%s    ->direction = (%d)\n%s    ->key_number = (%d)\n",
               call.tag(), i, call.tag(), columns[i].column_name, call.tag(),
               columns[i].column_id, call.tag(), columns[i].direction, call.tag(),
               columns[i].key_number);
    }
    return create_index(call, sti, index, unique, count, columns);
  });
}

int32_t RDIDropIndex(void* iterator, RDIIndexName* index) {
  const tw::pelago::DriverLock driver_lock;
  return run_call(iterator, "[RDIDropIndex]", kSlotDropIndex, kKindIndex,
                  [&](Call& call) -> int32_t {
    call.log_table("dti", index);
    return drop_index(call, index);
  });
}

}  // extern "C"
