// The open-table cache and table opening: cached table definitions with
// their files, their expiry by the cache's clock, and rdi_openfile.
#include "storagedriver/table_cache.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <new>

#include "storagedriver/driver_errors.h"
#include "storagedriver/driver_log.h"
#include "storagedriver/file_watch.h"
#include "storagedriver/isam_access.h"
#include "storagedriver/schema/smi_context.h"
#include "storagedriver/schema/system_tables.h"
#include "storagedriver/schema/tables.h"

namespace {

RDIClock g_clock = nullptr;

time_t now() { return g_clock ? g_clock() : time(nullptr); }

const char* text(const char* name) { return name ? name : ""; }

bool matches(const RDITable* t, const char* catalog, const char* schema, const char* table,
             int32_t mode) {
  if (strcmp(t->catalog, text(catalog)) != 0 || strcmp(t->schema, text(schema)) != 0 ||
      strcmp(t->table, text(table)) != 0)
    return false;
  return mode == -1 || t->openmode == -1 || t->openmode == mode;
}

void close_table_file(RDIHandle* handle, RDITable* t) {
  if (t->id != -1) {
    isam_close(handle, t->id);
    t->id = -1;
  }
  t->openmode = -1;
  t->layout_known = 0;
}

int32_t open_table_file(RDIHandle* handle, RDITable* t, int32_t mode) {
  if (t->id != -1 || (t->table_flags & RDI_TABLE_NO_FILE)) return 0;
  int32_t fd = open_file(handle, t->filename, sizeof t->filename, mode);
  if (fd < 0) return isam_error(handle, fd, t->filename);
  t->id = fd;
  t->openmode = mode;
  return 0;
}

// One of the schema manager's own tables, seen by its owner under
// "tarnwick"."system".
bool is_system_table(RDIHandle* handle, const char* catalog, const char* schema,
                     const char* table) {
  SMIContext* c = handle->smi;
  if (c == nullptr || catalog == nullptr || schema == nullptr || table == nullptr) return false;
  if (!smi_is_owner(handle) || strcasecmp(catalog, "tarnwick") != 0 ||
      strcasecmp(schema, "system") != 0)
    return false;
  uint32_t flags = 0;
  return smi_lookuptable(handle, table, &flags) >= 0 && (flags & SMI_OWNED);
}

// ---- rights that follow changes made elsewhere ----

// A cached description carries the connection user's rights as they were
// when it was read. Rights are checked at every statement, so before a
// description is handed out again the files the rights came from must be
// unchanged since: table rights from security level 1, column rights
// above it.
constexpr int32_t kRightsFiles[2] = {SMI_TABLEPRV, SMI_COLUMNPRV};

struct RightsWatch {
  tw::pelago::FileWatch watch[2];
};

int32_t rights_file_count(const RDIHandle* handle) { return handle->security_level > 1 ? 2 : 1; }

// No rights to follow: none exist at level 0, and the owner who holds all
// of them holds them whatever the files say.
bool rights_fixed(const RDIHandle* handle) {
  const SMIContext* c = handle->smi;
  if (c == nullptr || handle->security_level <= 0) return true;
  return c->owner_all_rights && strcmp(handle->user, c->owner) == 0;
}

// The rights files' counters now; false when a file is not open yet (it is
// opened by the first rights check) or its header cannot be mapped.
bool rights_now(RDIHandle* handle, uint32_t* changes) {
  changes[0] = changes[1] = 0;
  if (rights_fixed(handle)) return true;
  auto* w = static_cast<RightsWatch*>(handle->rights_watch);
  if (w == nullptr) {
    w = new (std::nothrow) RightsWatch;
    if (w == nullptr) return false;
    handle->rights_watch = w;
  }
  const SMIContext* c = handle->smi;
  for (int32_t n = 0; n < rights_file_count(handle); ++n) {
    if (!w->watch[n].follow(c->isam_handles[kRightsFiles[n]], c->file_opens)) return false;
    changes[n] = w->watch[n].changes();
  }
  return true;
}

// Whether the element's rights are still those of the files.
bool rights_current(RDIHandle* handle, const RDICacheEntry* fc) {
  if (rights_fixed(handle)) return true;
  uint32_t changes[2];
  return fc->rights_known && rights_now(handle, changes) &&
         changes[0] == fc->rights_changes[0] && changes[1] == fc->rights_changes[1];
}

int32_t not_available(RDIHandle* handle) {
  smi_error(handle, 700, "TABLE INFORMATION", handle->info.name);
  return 700;
}

}  // namespace

extern "C" {

void rdi_set_cache_clock(RDIClock clock) { g_clock = clock; }

int32_t freefc(RDIHandle* handle, RDICacheEntry* fc) {
  RDITable* t = fc->table;
  if (t != nullptr) {
    close_table_file(handle, t);
    for (int32_t i = 0; t->columns && i < t->column_count; ++i) {
      free(t->columns[i].scratch);
      t->columns[i].scratch = nullptr;
    }
    tw_mem_free(handle->mem, t->record);
    tw_mem_free(handle->mem, t->columns);
    tw_mem_free(handle->mem, t->column_info);
    tw_mem_free(handle->mem, t->index_parts);
    tw_mem_free(handle->mem, t);
  }
  if (fc->prev)
    fc->prev->next = fc->next;
  else
    handle->cache = fc->next;
  if (fc->next) fc->next->prev = fc->prev;
  tw_mem_free(handle->mem, fc);
  --handle->cache_count;
  return 0;
}

int32_t cacheexpire(RDIHandle* handle, int32_t force) {
  time_t current = now();
  for (RDICacheEntry* fc = handle->cache; fc;) {
    RDICacheEntry* next = fc->next;
    if (!fc->open && (force || current - fc->released > handle->cache_expiry))
      freefc(handle, fc);
    fc = next;
  }
  return 0;
}

int32_t cacheclear(RDIHandle* handle) { return cacheexpire(handle, 1); }

int32_t cachedestroy(RDIHandle* handle) {
  while (handle->cache) freefc(handle, handle->cache);
  rdi_forget_rights(handle);
  return 0;
}

void rdi_forget_rights(RDIHandle* handle) {
  if (auto* w = static_cast<RightsWatch*>(handle->rights_watch)) {
    for (tw::pelago::FileWatch& f : w->watch) f.forget();
    delete w;
  }
  handle->rights_watch = nullptr;
}

int32_t cacheclose(RDIIterator* iterator, const char* catalog, const char* schema,
                   const char* table) {
  RDIHandle* handle = iterator->handle;
  for (RDICacheEntry* fc = handle->cache; fc;) {
    RDICacheEntry* next = fc->next;
    if (!fc->open && matches(fc->table, catalog, schema, table, -1)) freefc(handle, fc);
    fc = next;
  }
  return 0;
}

int32_t cacheclosefiles(RDIHandle* handle) {
  for (RDICacheEntry* fc = handle->cache; fc; fc = fc->next)
    if (fc->open && fc->table->openmode != -1 && (fc->table->openmode & 4))
      close_table_file(handle, fc->table);
  return 0;
}

int32_t cachedisplay(RDIHandle* handle) {
  static constexpr const char* kTag = "[cache contents]";
  rdilog(handle, "%s Cache contains %d elements\n", kTag, handle->cache_count);
  int32_t n = 0;
  for (RDICacheEntry* fc = handle->cache; fc; fc = fc->next) {
    rdilog(handle,
           "%s  Element %d\n%s   -> fc (%p)\n%s   -> fc->prev (%p)\n%s   -> fc->next (%p)\n"
           "%s   -> fc->table->catalog (%s)\n%s   -> fc->table->schema (%s)\n"
           "%s   -> fc->table->table (%s)\n%s   -> fc->table->id (%d)\n"
           "%s   -> fc->table->openmode (%d)\n%s   -> fc->open (%d)\n",
           kTag, ++n, kTag, static_cast<void*>(fc), kTag, static_cast<void*>(fc->prev), kTag,
           static_cast<void*>(fc->next), kTag, fc->table->catalog, kTag, fc->table->schema, kTag,
           fc->table->table, kTag, fc->table->id, kTag, fc->table->openmode, kTag, fc->open);
  }
  return 0;
}

int32_t cachelookup(RDIIterator* iterator, const char* catalog, const char* schema,
                    const char* table, int32_t mode) {
  RDIHandle* handle = iterator->handle;
  if (handle->cache) cacheexpire(handle, 0);
  for (RDICacheEntry* fc = handle->cache; fc; fc = fc->next) {
    if (fc->open || !matches(fc->table, catalog, schema, table, mode)) continue;
    fc->open = 1;
    iterator->table = fc->table;
    iterator->cache_entry = fc;
    if (handle->log_mask & 4) {
      static constexpr const char* kTag = "[cachelookup]";
      rdilog(handle,
             "%s Using cached entry\n%s catalog = (%s)\n%s schema = (%s)\n%s table = (%s)\n"
             "%s mode = (%d)\n%s  fc = (%p)\n%s   ->table->catalog = (%s)\n"
             "%s   ->table->schema = (%s)\n%s   ->table->table = (%s)\n"
             "%s   ->table->openmode = (%d)\n",
             kTag, kTag, text(catalog), kTag, text(schema), kTag, text(table), kTag, mode, kTag,
             static_cast<void*>(fc), kTag, fc->table->catalog, kTag, fc->table->schema, kTag,
             fc->table->table, kTag, fc->table->openmode);
    }
    return 0;
  }
  return 3;
}

int32_t cacheinsert(RDIIterator* iterator) {
  RDIHandle* handle = iterator->handle;
  if (handle->cache) cacheexpire(handle, 0);
  if (handle->cache && handle->cache_count >= handle->cache_maxopen) {
    cacheexpire(handle, 1);
    if (handle->cache_count >= handle->cache_maxopen) ++handle->cache_maxopen;
  }
  auto* fc = static_cast<RDICacheEntry*>(tw_mem_alloc(handle->mem, sizeof(RDICacheEntry)));
  if (fc == nullptr) return rdierror(handle, 204), 204;
  memset(fc, 0, sizeof *fc);
  fc->open = 1;
  fc->table = iterator->table;
  RDICacheEntry* tail = handle->cache;
  while (tail && tail->next) tail = tail->next;
  fc->prev = tail;
  if (tail)
    tail->next = fc;
  else
    handle->cache = fc;
  ++handle->cache_count;
  iterator->cache_entry = fc;
  if (handle->log_mask & 4) cachedisplay(handle);
  return 0;
}

int32_t cachefree(RDIIterator* iterator) {
  RDIHandle* handle = iterator->handle;
  if (RDICacheEntry* fc = iterator->cache_entry) {
    fc->open = 0;
    fc->released = now();
    if (handle->cache_expiry == -1 || (fc->table->table_flags & RDI_TABLE_NO_CACHE))
      freefc(handle, fc);
  }
  iterator->cache_entry = nullptr;
  iterator->table = nullptr;
  return 0;
}

int32_t rdi_closefile(RDIIterator* iterator) {
  if (iterator->table) iterator->table->rows_read = 0;
  return cachefree(iterator);
}

int32_t rdi_openfile(RDIIterator* iterator, const char* catalog, const char* schema,
                     const char* table, int32_t how, int32_t mode) {
  RDIHandle* handle = iterator->handle;
  bool cached = cachelookup(iterator, catalog, schema, table, mode) == 0;
  if (cached && !rights_current(handle, iterator->cache_entry)) {
    // Rights were granted or revoked since the description was read: it is
    // read afresh (the element is free again, so the new one replaces it).
    RDICacheEntry* stale = iterator->cache_entry;
    iterator->cache_entry = nullptr;
    iterator->table = nullptr;
    freefc(handle, stale);
    cached = false;
  }
  if (cached) {
    RDITable* t = iterator->table;
    if (how == RDI_OPEN_DESCRIBE_DDL) {
      close_table_file(handle, t);
      return 0;
    }
    if (how == RDI_OPEN_DESCRIBE) return 0;
    if (t->id != -1 && t->openmode != mode) close_table_file(handle, t);
    return open_table_file(handle, t, mode);
  }

  cacheexpire(handle, 0);
  auto* t = static_cast<RDITable*>(tw_mem_alloc(handle->mem, sizeof(RDITable)));
  if (t == nullptr) return rdierror(handle, 204), 204;
  memset(t, 0, sizeof *t);
  t->id = -1;
  t->current_index = 9999;
  t->openmode = mode;
  iterator->table = t;
  iterator->cache_entry = nullptr;

  SMIContext* c = handle->smi;
  RDITableInfoFn describe = nullptr;
  // The schema manager describes its own system tables itself, whatever
  // routine the product adapter put into the slot.
  if (c != nullptr && is_system_table(handle, catalog, schema, table))
    describe = smi_tableinfo;
  else if (c != nullptr)
    describe = reinterpret_cast<RDITableInfoFn>(reinterpret_cast<void (*)()>(c->ops.tableinfo));
  if (describe == nullptr) {
    iterator->table = nullptr;
    return not_available(handle);
  }
  // Read before the description, so that a change completed while it is
  // read shows as a change at the next use.
  uint32_t rights_changes[2];
  const bool rights_known = rights_now(handle, rights_changes);
  int32_t cache_flag = 1;
  int32_t rc = describe(iterator, handle->mem, catalog, schema, table,
                        how == RDI_OPEN_DESCRIBE ? 0 : 1, &cache_flag);
  if (rc != 0) {
    iterator->table = nullptr;
    return rc;
  }
  int32_t status = 0;
  if (how == RDI_OPEN_FILE) {
    // A description that opened the file already keeps it where its mode is
    // the one asked for; in another mode it is opened again.
    if (t->id != -1 && t->openmode != mode) close_table_file(handle, t);
    if (t->id == -1) t->openmode = -1;
    status = open_table_file(handle, t, mode);
  } else if (how == RDI_OPEN_DESCRIBE_DDL) {
    close_table_file(handle, t);
  }
  if (cache_flag == 1) {
    if (int32_t inserted = cacheinsert(iterator)) return inserted;
    iterator->cache_entry->rights_known = rights_known ? 1 : 0;
    iterator->cache_entry->rights_changes[0] = rights_changes[0];
    iterator->cache_entry->rights_changes[1] = rights_changes[1];
  }
  return status;
}

int32_t rdi_getcolumnid(RDITable* table, const char* name) {
  for (int32_t i = 0; i < table->column_count; ++i)
    if (table->column_info && strcmp(table->column_info[i].column, name) == 0)
      return table->columns[i].column_id;
  return 3;
}

}  // extern "C"
