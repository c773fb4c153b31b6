// Catalogue routing: table, column and primary-key descriptions with their
// three ten-entry caches, the ODBC catalogue calls routed to one target by a
// "link$catalog" prefix or to all targets, the walk over the targets' rows
// and the rewriting of a named target's catalog columns.
#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <new>

#include "sqlengine/multiplexer/smx_internal.h"
#include "support/tw_diag.h"
#include "support/tw_statement_poll.h"

namespace tw::smx {
namespace {

// A std::string may not be built from NULL. The mapping also makes NULL and "" the same cache key.
std::string name_or_empty(const char* text) { return text != nullptr ? text : ""; }

// An entry is still good at exactly stored + kCacheSeconds and expires at the first clock value
// after that. The age counts from when it was stored; a hit does not renew it.
bool expired(const SmxHandle* handle, int64_t stored) {
  return stored + kCacheSeconds < handle->clock();
}

// A part matches when both are equal; a part not given is stored and
// compared as empty, so it matches only an entry that had none either.
template <typename Entry>
bool matches(const Entry& e, const std::string& link, const char* catalog, const char* schema,
             const char* table) {
  // The comparison is exact, unlike the same_name test used for link names below. A name spelt
  // differently only misses and gets an entry of its own.
  return e.table == name_or_empty(table) && e.schema == name_or_empty(schema) &&
         e.catalog == name_or_empty(catalog) && e.link == link;
}

// Finds room for a new entry: the first unused one, or else the one stored longest ago, which is
// cleared first. With stored times 5, 3 and 9 in a full cache, the entry with 3 goes; among equal
// times the lowest index goes. The entry comes back not in use, so the caller has to follow with
// store_names and then fill in the payload.
template <typename Entry>
Entry& free_entry(SmxHandle* handle, std::array<Entry, kCacheEntries>& cache) {
  (void)handle;
  for (Entry& e : cache) {
    if (!e.in_use) return e;
  }
  Entry* oldest = &cache[0];
  for (Entry& e : cache) {
    if (e.stored < oldest->stored) oldest = &e;
  }
  *oldest = Entry{};
  return *oldest;
}

// Marks the entry used, stamps it with the current clock and records its key. The link must be the
// text that later lookups will pass: the link as asked for in the table cache, the owning link's
// name in the column and key caches.
template <typename Entry>
void store_names(SmxHandle* handle, Entry& e, const std::string& link, const char* catalog,
                 const char* schema, const char* table) {
  e.in_use = true;
  e.stored = handle->clock();
  e.link = link;
  e.catalog = name_or_empty(catalog);
  e.schema = name_or_empty(schema);
  e.table = name_or_empty(table);
}

// Looks an entry up and clears the expired ones it passes on the way, which makes them available
// to free_entry. It stops at the first match, so expired entries after that one stay until a later
// search. The pointer is into the cache itself and holds only until the entry is cleared or
// reused.
template <typename Entry>
Entry* find(SmxHandle* handle, std::array<Entry, kCacheEntries>& cache, const std::string& link,
            const char* catalog, const char* schema, const char* table) {
  for (Entry& e : cache) {
    if (!e.in_use) continue;
    if (expired(handle, e.stored)) {
      e = Entry{};
      continue;
    }
    if (matches(e, link, catalog, schema, table)) return &e;
  }
  return nullptr;
}

// The owning slot of a description, or -1 after posting why there is none.
int32_t owning_slot(engine_statement* statement, SmxHandle* handle, const RDITableInfo* info) {
  // The index was written into the description by an earlier SMXGetTableInfo, so it is checked
  // against the present slots before it is used: it must be in range and its slot must still hold
  // a link.
  if (info != nullptr && info->link_index >= 0 && info->link_index < handle->link_count &&
      handle->links[info->link_index] != nullptr) {
    return info->link_index;
  }
  PostSmxError(statement, kRoutingComponent, 0, "HY000",
               "General error: the table description names no storage target");
  return -1;
}

// The routing copy of a catalog text: a link name before the first "$"
// names the slot it addresses (-1 for none) and the rest is the catalog.
struct CatalogRoute {
  int32_t slot = -1;
  std::string part;
};

// Splits at the first "$" only. With a link Q, "Q$C" gives Q's slot and part "C", "Q$A$B" gives
// part "A$B", and "Q$" gives an empty part, which route passes on as no catalog. Text without a
// "$", or with a prefix that names no link, leaves slot at -1, and the caller then sends the whole
// text unchanged to all targets. False means an error has been posted.
bool split_catalog(SmxIterator* it, const char* catalog, int32_t length, CatalogRoute* route) {
  route->slot = -1;
  if (catalog == nullptr) return true;
  // RDI_NTS asks for the text to be measured; any other negative length counts as an empty text.
  std::size_t n = length == RDI_NTS ? std::strlen(catalog)
                  : length < 0      ? 0
                                    : static_cast<std::size_t>(length);
  // The longest accepted text is RDI_NAME_SIZE - 1 characters, which leaves room for a terminating
  // NUL in a name field.
  if (n >= RDI_NAME_SIZE) {
    post_routing_error(it, "HY090", "Invalid string or buffer length");
    return false;
  }
  std::string text(catalog, n);
  text = text.c_str();  // the copy ends at an embedded NUL
  std::size_t dollar = text.find('$');
  if (text.empty() || dollar == std::string::npos) return true;
  std::string link = text.substr(0, dollar);
  SmxHandle* handle = it->handle;
  for (int32_t s = 0; s < handle->link_count; ++s) {
    if (handle->links[s] != nullptr && same_name(handle->links[s]->name, link)) {
      route->slot = s;
      route->part = text.substr(dollar + 1);
      return true;
    }
  }
  return true;
}

// Puts the iterator back to the first slot with every slot taken as having rows. Clearing
// single_slot matters when the iterator last served SMXGetTypeInfo, which pins it to one slot. The
// kind decides later which columns SMXGetData rewrites.
void begin_walk(SmxIterator* it, int32_t kind) {
  it->kind = kind;
  it->current = 0;
  it->single_slot = 0;
  std::fill(it->status.begin(), it->status.end(), 0);
}

// A slot that answered anything but 0 or 1 has no rows of this walk.
int32_t walk_status(int32_t rc) {
  return (rc == RDI_SUCCESS || rc == RDI_SUCCESS_WITH_INFO) ? 0 : RDI_ERROR;
}

// Routes one catalogue call by its catalog text (steps 1 to 5).
template <typename Call>
int32_t route(SmxIterator* it, int32_t kind, const char* catalog, int32_t length, Call call) {
  // The iterators are opened before anything else because call hands the slot's driver iterator
  // straight to the driver.
  if (it == nullptr) return RDI_ERROR;
  if (open_slot_iterators(it, -1) != RDI_SUCCESS) return RDI_ERROR;
  begin_walk(it, kind);
  CatalogRoute r;
  if (!split_catalog(it, catalog, length, &r)) return RDI_ERROR;
  SmxHandle* handle = it->handle;
  // A named link gets the call alone. All slots are first marked as failed and then only the named
  // one gets its real status, so SMXFetch passes over the others. The driver sees the catalog
  // without the prefix, or NULL when nothing followed the "$", and its answer is returned as it
  // is.
  if (r.slot >= 0) {
    std::fill(it->status.begin(), it->status.end(), RDI_ERROR);
    int32_t rc = r.part.empty() ? call(r.slot, nullptr, 0)
                                : call(r.slot, r.part.c_str(), static_cast<int32_t>(r.part.size()));
    it->status[r.slot] = walk_status(rc);
    return rc;
  }
  // Without a link every target is asked. A target that refuses is only left out of the walk
  // through its status and does not fail the call, so the result is success even when no target
  // had an answer; an answer with information from one of them is passed up.
  bool info = false;
  for (int32_t s = 0; s < handle->link_count; ++s) {
    if (handle->links[s] == nullptr) continue;
    int32_t rc = call(s, catalog, length);
    it->status[s] = walk_status(rc);
    if (rc == RDI_SUCCESS_WITH_INFO) info = true;
  }
  return info ? RDI_SUCCESS_WITH_INFO : RDI_SUCCESS;
}

SmxLink* link_of(SmxIterator* it, int32_t slot) { return it->handle->links[slot]; }
void* driver_of(SmxIterator* it, int32_t slot) { return it->driver_iterators[slot]; }

// Delivers "name$text" into the caller's buffer with the ODBC cut rule.
int32_t deliver_prefixed(const char* name, const char* text, SQLLEN text_length, void* buffer,
                         SQLLEN buffer_length, SQLLEN* length, int32_t rc) {
  // The reported length is that of the whole text, even when the buffer takes less. For "Q" and
  // "CAT" the text is "Q$CAT": a buffer of 4 receives "Q$C" and the NUL, the length is 5, and
  // success becomes success with information. A missing buffer or one of size 0 gets only the
  // length and leaves the code as it was.
  std::string whole = std::string(name) + "$";
  if (text != nullptr && text_length > 0) whole.append(text, static_cast<std::size_t>(text_length));
  if (length != nullptr) *length = static_cast<SQLLEN>(whole.size());
  if (buffer != nullptr && buffer_length > 0) {
    std::size_t room = static_cast<std::size_t>(buffer_length) - 1;
    std::size_t n = std::min(room, whole.size());
    std::memcpy(buffer, whole.data(), n);
    static_cast<char*>(buffer)[n] = '\0';
    if (n < whole.size() && rc == RDI_SUCCESS) rc = RDI_SUCCESS_WITH_INFO;
  }
  return rc;
}

// Reads the catalog into a local buffer first, because the prefix has to go in front of it and the
// caller's buffer may be too small for either. It uses the slot that supplied the current row.
int32_t rewritten_catalog(SmxIterator* it, SmxLink* link, int32_t column, int32_t c_type,
                          void* buffer, SQLLEN buffer_length, SQLLEN* length) {
  char text[RDI_NAME_SIZE] = {};
  SQLLEN got = 0;
  int32_t rc =
      link->ops.RDIGetData(driver_of(it, it->current), column, c_type, text, sizeof text, &got);
  if (rc != RDI_SUCCESS && rc != RDI_SUCCESS_WITH_INFO) return rc;
  // A NULL catalog counts as empty, so the caller receives "Q$" for link Q and not NULL. The
  // driver may report the full length of a text it had to cut, so the length is limited to what is
  // really in the buffer.
  SQLLEN n = got == SQL_NULL_DATA ? 0 : std::min<SQLLEN>(got, std::strlen(text));
  return deliver_prefixed(link->name, text, n, buffer, buffer_length, length, rc);
}

using SharedColumns = std::shared_ptr<const std::vector<RDIColumnInfo>>;

// The table's column_count descriptions, from the connection's cache or else
// described by the owning target into new records that the cache then keeps.
// *found is the records (also after a failed description: what the target
// filled in), or NULL when nothing was described.
int32_t described_columns(engine_statement* statement, SmxHandle* handle, const char* catalog,
                          const char* schema, const char* table, int32_t column_count,
                          const RDITableInfo* info, SharedColumns* found) {
  return guarded(RDI_ERROR, [&]() -> int32_t {
    int32_t slot = owning_slot(statement, handle, info);
    if (slot < 0) return RDI_ERROR;
    SmxLink* l = handle->links[slot];
    // The key uses the owning link's name and not the link the user wrote, so a table reached with
    // and without its link shares one entry.
    std::string owner = l->name;
    for (SmxColumnCacheEntry& e : handle->column_cache) {
      if (!e.in_use) continue;
      if (expired(handle, e.stored)) {
        e = SmxColumnCacheEntry{};
        continue;
      }
      // The number of columns is part of the match. An entry with 3 records does not serve a
      // request for 4; the table is then described again and stored beside the first entry.
      if (matches(e, owner, catalog, schema, table) && e.columns != nullptr &&
          e.columns->size() == static_cast<std::size_t>(column_count)) {
        *found = e.columns;
        return RDI_SUCCESS;
      }
    }
    // Cleared before the target fills in what it knows (a provider fills it
    // and still answers "not this target").
    auto fresh = std::make_shared<std::vector<RDIColumnInfo>>(static_cast<std::size_t>(column_count));
    // With no columns asked for, the vector has no storage to point to, so the driver gets this
    // spare record instead of a possibly NULL pointer.
    RDIColumnInfo none{};
    int32_t rc = l->ops.RDIGetColumnInfo(statement, l->connection_handle, catalog, schema, table,
                                         column_count, fresh->empty() ? &none : fresh->data());
    *found = fresh;
    // A failed description leaves here before the cache is touched, so the next request asks the
    // target again.
    if (rc != RDI_SUCCESS && rc != RDI_SUCCESS_WITH_INFO) return rc;
    // The owning slot is stamped on before the records go into the cache, because from then on
    // they are shared and must not change.
    for (RDIColumnInfo& c : *fresh) c.link_index = slot;
    SmxColumnCacheEntry& e = free_entry(handle, handle->column_cache);
    store_names(handle, e, owner, catalog, schema, table);
    e.columns = fresh;
    return rc;
  });
}

}  // namespace

// Empties all three caches of the connection. Column records that a plan still shares survive,
// since each holder has its own reference to them.
void clear_caches(SmxHandle* handle) {
  for (auto& e : handle->table_cache) e = SmxTableCacheEntry{};
  for (auto& e : handle->column_cache) e = SmxColumnCacheEntry{};
  for (auto& e : handle->key_cache) e = SmxKeyCacheEntry{};
}

}  // namespace tw::smx

using namespace tw::smx;

extern "C" {

// Finds which target owns a table and describes it. The cache is keyed by the names as asked, with
// an empty link when none was given. On a miss the slots are tried from the last to the first, so
// the drivers come before the built-in providers in slots 1 and 0, and the first target that knows
// the table wins. A table that no target knows is not cached and is looked for afresh each time.
int32_t SMXGetTableInfo(engine_statement* statement, SmxHandle* handle, const char* link_name,
                        const char* catalog, const char* schema, const char* table,
                        RDITableInfo* info) {
  if (handle == nullptr || info == nullptr) return RDI_ERROR;
  return guarded(RDI_ERROR, [&]() -> int32_t {
    std::string link = name_or_empty(link_name);
    if (SmxTableCacheEntry* e = find(handle, handle->table_cache, link, catalog, schema, table)) {
      *info = e->info;
      return RDI_SUCCESS;
    }
    for (int32_t s = handle->link_count - 1; s >= 0; --s) {
      SmxLink* l = handle->links[s];
      if (l == nullptr) continue;
      // A link that was named restricts the search to the slots of that name; the rest are not
      // asked.
      if (!link.empty() && !same_name(link, l->name)) continue;
      RDITableInfo found = {};
      int32_t rc =
          l->ops.RDIGetTableInfo(statement, l->connection_handle, catalog, schema, table, &found);
      // Only "not this target" continues the search. Any other failure is returned at once, so a
      // lower slot cannot answer for a table whose real owner has failed.
      if (rc == RDI_NOT_THIS_TARGET) continue;
      if (rc != RDI_SUCCESS && rc != RDI_SUCCESS_WITH_INFO) return rc;
      // These fields are set here and not by the driver. The later calls for columns and keys find
      // their target through link_index. Pass-through needs both a driver that can prepare
      // statements and a link that does not forbid it.
      found.link_index = s;
      found.pass_through = (l->ops.RDIPrepare != nullptr && l->no_pass_through == 0) ? 1 : 0;
      // Copies the full size of the field, so the link's name array must be at least as large as
      // link_name.
      std::memcpy(found.link_name, l->name, sizeof found.link_name);
      SmxTableCacheEntry& e = free_entry(handle, handle->table_cache);
      store_names(handle, e, link, catalog, schema, table);
      e.info = found;
      *info = found;
      return rc;
    }
    return RDI_NOT_THIS_TARGET;
  });
}

// Gives the caller a private copy of the column records, which may be changed without touching the
// cache. The array must hold column_count records. It is left defined on failure too: either with
// what the target filled in or cleared.
int32_t SMXGetColumnInfo(engine_statement* statement, SmxHandle* handle, const char* catalog,
                         const char* schema, const char* table, int32_t column_count,
                         RDIColumnInfo* columns, const RDITableInfo* info) {
  auto clear = [&] {
    if (columns != nullptr && column_count > 0) std::fill(columns, columns + column_count, RDIColumnInfo{});
  };
  if (handle == nullptr || columns == nullptr || column_count < 0) {
    clear();
    return RDI_ERROR;
  }
  SharedColumns found;
  const int32_t answer =
      described_columns(statement, handle, catalog, schema, table, column_count, info, &found);
  // The test is on the records and not on the answer, because a target may fill them in and still
  // answer "not this target".
  if (found != nullptr && !found->empty()) {
    std::copy(found->begin(), found->end(), columns);
  } else {
    clear();
  }
  return answer;
}

// Does the same as SMXGetColumnInfo without the copy: on success *columns points at the records
// that the cache and other plans hold as well, so a write through it would change them for all.
// The records live as long as the caller's memory does, even after the cache entry has gone. After
// a failure *columns is a private room, or NULL if that could not be allocated.
int32_t SMXShareColumnInfo(engine_statement* statement, SmxHandle* handle, const char* catalog,
                           const char* schema, const char* table, int32_t column_count,
                           const RDITableInfo* info, tw_mem_handle* memory, RDIColumnInfo** columns) {
  if (columns == nullptr) return RDI_ERROR;
  *columns = nullptr;
  const std::size_t count = column_count > 0 ? static_cast<std::size_t>(column_count) : 0;
  // What a failed description leaves is a room on the caller's memory, as a
  // copied one would be: cleared, or holding what the target filled in.
  auto room = [&](const SharedColumns& filled) {
    // An empty list still asks for one byte, so that its pointer can be told from a failed
    // allocation.
    const std::size_t bytes = count == 0 ? 1 : sizeof(RDIColumnInfo) * count;
    auto* r = static_cast<RDIColumnInfo*>(tw_mem_alloc(memory, bytes));
    if (r == nullptr) return;
    if (filled != nullptr && filled->size() == count) {
      std::copy(filled->begin(), filled->end(), r);
    } else {
      std::fill(r, r + count, RDIColumnInfo{});
    }
    *columns = r;
  };
  if (handle == nullptr || memory == nullptr || column_count < 0) {
    if (memory != nullptr) room(nullptr);
    return RDI_ERROR;
  }
  SharedColumns found;
  const int32_t answer =
      described_columns(statement, handle, catalog, schema, table, column_count, info, &found);
  // An answer with no records takes the private room as well, since an empty vector may have no
  // address to share.
  if ((answer != RDI_SUCCESS && answer != RDI_SUCCESS_WITH_INFO) || found == nullptr || found->empty()) {
    room(found);
    return answer;
  }
  // The memory keeps its own reference, dropped when the memory goes.
  void* block = tw_mem_alloc_ex(memory, sizeof(SharedColumns), [](void* p) {
    static_cast<SharedColumns*>(p)->~SharedColumns();
  });
  // Until the next line constructs the reference, the block is raw storage that its release
  // function would treat as a SharedColumns, so nothing that can fail may come between the two.
  if (block == nullptr) return RDI_ERROR;
  new (block) SharedColumns(found);
  // The records are handed on writable only because the plan's fields are.
  *columns = const_cast<RDIColumnInfo*>(found->data());
  return answer;
}

// Describes the primary key of a table from the cache or the owning target. The keys array must
// have room for every column of the key, because neither path is told its size. The info must come
// from SMXGetTableInfo, as its link_index selects the target.
int32_t SMXTablePKInfo(engine_statement* statement, SmxHandle* handle, const char* catalog,
                       const char* schema, const char* table, int32_t* key_count,
                       RDIKeyColumn* keys, const RDITableInfo* info, void* extra) {
  if (handle == nullptr || keys == nullptr || key_count == nullptr) return RDI_ERROR;
  return guarded(RDI_ERROR, [&]() -> int32_t {
    int32_t slot = owning_slot(statement, handle, info);
    if (slot < 0) return RDI_ERROR;
    SmxLink* l = handle->links[slot];
    std::string owner = l->name;
    if (SmxKeyCacheEntry* e = find(handle, handle->key_cache, owner, catalog, schema, table)) {
      std::copy(e->keys.begin(), e->keys.begin() + e->key_count, keys);
      *key_count = e->key_count;
      return RDI_SUCCESS;
    }
    // The driver takes a writable description while the caller's is const, so it works on a copy
    // and its changes are dropped.
    RDITableInfo described = *info;
    *key_count = 0;
    int32_t rc = l->ops.RDITablePKInfo(statement, l->connection_handle, catalog, schema, table,
                                       key_count, keys, &described, extra);
    // The count comes from the driver, so it is checked before it sizes the copy into the entry. A
    // key outside the range, or an answer with information, is still returned but not cached, and
    // the target is asked again next time.
    if (rc == RDI_SUCCESS && *key_count >= 0 && *key_count <= RDI_MAX_KEY_COLUMNS) {
      SmxKeyCacheEntry& e = free_entry(handle, handle->key_cache);
      store_names(handle, e, owner, catalog, schema, table);
      std::copy(keys, keys + *key_count, e.keys.begin());
      e.key_count = *key_count;
    }
    return rc;
  });
}

// Neither lookup takes arguments or asks a target; both answer with an error whatever the
// connection holds.
int32_t SMXGetProcInfo(void) { return RDI_ERROR; }
int32_t SMXGetArgInfo(void) { return RDI_ERROR; }

// The names are compared with same_name and not exactly as in matches, and the unused link,
// catalog or schema arguments do not narrow the search. Dropping too many entries only costs a new
// description, while keeping one would serve a table that has changed.
void smx_forget_table(SmxHandle* handle, const char*, const char*, const char* table) {
  if (handle == nullptr || table == nullptr) return;
  // Entries are keyed by the names as asked, which may leave out the schema
  // or catalog: every entry of that table name goes.
  for (auto& e : handle->table_cache) {
    if (e.in_use && same_name(e.table, table)) e = SmxTableCacheEntry{};
  }
  for (auto& e : handle->column_cache) {
    if (e.in_use && same_name(e.table, table)) e = SmxColumnCacheEntry{};
  }
  for (auto& e : handle->key_cache) {
    if (e.in_use && same_name(e.table, table)) e = SmxKeyCacheEntry{};
  }
}

// Like the other catalogue calls below, this gives route a function that calls one slot's driver.
// Only the catalog can differ from what the caller passed; schema, table and types reach every
// asked target unchanged.
int32_t SMXTables(SmxIterator* it, const char* catalog, int32_t catalog_length, const char* schema,
                  int32_t schema_length, const char* table, int32_t table_length, const char* types,
                  int32_t types_length) {
  return guarded(RDI_ERROR, [&] {
    return route(
        it, kKindTables, catalog, catalog_length, [&](int32_t s, const char* c, int32_t cl) {
          return link_of(it, s)->ops.RDITables(driver_of(it, s), c, cl, schema, schema_length,
                                               table, table_length, types, types_length);
        });
  });
}

int32_t SMXColumns(SmxIterator* it, const char* catalog, int32_t catalog_length, const char* schema,
                   int32_t schema_length, const char* table, int32_t table_length,
                   const char* column, int32_t column_length) {
  return guarded(RDI_ERROR, [&] {
    return route(
        it, kKindColumns, catalog, catalog_length, [&](int32_t s, const char* c, int32_t cl) {
          return link_of(it, s)->ops.RDIColumns(driver_of(it, s), c, cl, schema, schema_length,
                                                table, table_length, column, column_length);
        });
  });
}

int32_t SMXStatistics(SmxIterator* it, const char* catalog, int32_t catalog_length,
                      const char* schema, int32_t schema_length, const char* table,
                      int32_t table_length, int32_t unique, int32_t reserved) {
  return guarded(RDI_ERROR, [&] {
    return route(
        it, kKindStatistics, catalog, catalog_length, [&](int32_t s, const char* c, int32_t cl) {
          return link_of(it, s)->ops.RDIStatistics(driver_of(it, s), c, cl, schema, schema_length,
                                                   table, table_length, unique, reserved);
        });
  });
}

// These rows have a kind of their own because their first column is the scope: SMXGetData must not
// put a link name in front of it.
int32_t SMXSpecialColumns(SmxIterator* it, int32_t identifier_type, const char* catalog,
                          int32_t catalog_length, const char* schema, int32_t schema_length,
                          const char* table, int32_t table_length, int32_t scope,
                          int32_t nullable) {
  return guarded(RDI_ERROR, [&] {
    return route(it, kKindSpecialColumns, catalog, catalog_length,
                 [&](int32_t s, const char* c, int32_t cl) {
                   return link_of(it, s)->ops.RDISpecialColumns(driver_of(it, s), identifier_type,
                                                                c, cl, schema, schema_length, table,
                                                                table_length, scope, nullable);
                 });
  });
}

int32_t SMXPrimaryKeys(SmxIterator* it, const char* catalog, int32_t catalog_length,
                       const char* schema, int32_t schema_length, const char* table,
                       int32_t table_length) {
  return guarded(RDI_ERROR, [&] {
    return route(it, kKindPrimaryKeys, catalog, catalog_length,
                 [&](int32_t s, const char* c, int32_t cl) {
                   return link_of(it, s)->ops.RDIPrimaryKeys(driver_of(it, s), c, cl, schema,
                                                             schema_length, table, table_length);
                 });
  });
}

// Shares its kind with SMXTablePrivileges, since the rows of both begin with catalog and schema
// and are rewritten alike.
int32_t SMXColumnPrivileges(SmxIterator* it, const char* catalog, int32_t catalog_length,
                            const char* schema, int32_t schema_length, const char* table,
                            int32_t table_length, const char* column, int32_t column_length) {
  return guarded(RDI_ERROR, [&] {
    return route(
        it, kKindPrivileges, catalog, catalog_length, [&](int32_t s, const char* c, int32_t cl) {
          return link_of(it, s)->ops.RDIColumnPrivileges(driver_of(it, s), c, cl, schema,
                                                         schema_length, table, table_length, column,
                                                         column_length);
        });
  });
}

int32_t SMXTablePrivileges(SmxIterator* it, const char* catalog, int32_t catalog_length,
                           const char* schema, int32_t schema_length, const char* table,
                           int32_t table_length) {
  return guarded(RDI_ERROR, [&] {
    return route(it, kKindPrivileges, catalog, catalog_length,
                 [&](int32_t s, const char* c, int32_t cl) {
                   return link_of(it, s)->ops.RDITablePrivileges(
                       driver_of(it, s), c, cl, schema, schema_length, table, table_length);
                 });
  });
}

// Has two catalogs to route, so it does the work of route itself. Both may name a link, and then
// it has to be the same one, because a single driver must answer for both tables.
int32_t SMXForeignKeys(SmxIterator* it, const char* pk_catalog, int32_t pk_catalog_length,
                       const char* pk_schema, int32_t pk_schema_length, const char* pk_table,
                       int32_t pk_table_length, const char* fk_catalog, int32_t fk_catalog_length,
                       const char* fk_schema, int32_t fk_schema_length, const char* fk_table,
                       int32_t fk_table_length) {
  if (it == nullptr) return RDI_ERROR;
  return guarded(RDI_ERROR, [&]() -> int32_t {
    if (open_slot_iterators(it, -1) != RDI_SUCCESS) return RDI_ERROR;
    begin_walk(it, kKindForeignKeys);
    CatalogRoute pk, fk;
    if (!split_catalog(it, pk_catalog, pk_catalog_length, &pk) ||
        !split_catalog(it, fk_catalog, fk_catalog_length, &fk)) {
      return RDI_ERROR;
    }
    // The schema and table names are the same for every target, so only the slot and the two
    // catalogs vary between calls.
    auto call = [&](int32_t s, const char* pc, int32_t pcl, const char* fc, int32_t fcl) {
      return link_of(it, s)->ops.RDIForeignKeys(
          driver_of(it, s), pc, pcl, pk_schema, pk_schema_length, pk_table, pk_table_length, fc,
          fcl, fk_schema, fk_schema_length, fk_table, fk_table_length);
    };
    auto part = [](const CatalogRoute& r, const char** text, int32_t* length) {
      *text = r.part.empty() ? nullptr : r.part.c_str();
      *length = static_cast<int32_t>(r.part.size());
    };
    // Both catalogs start as the caller wrote them, and only a side that named a link is replaced
    // by its remainder. For "Q$C" and "D" the driver of Q gets "C" and "D". The pointers set by
    // part lead into pk and fk, which therefore have to outlive the call.
    int32_t slot = -1;
    const char* pc = pk_catalog;
    int32_t pcl = pk_catalog_length;
    const char* fc = fk_catalog;
    int32_t fcl = fk_catalog_length;
    if (pk.slot >= 0 && fk.slot >= 0) {
      if (pk.slot != fk.slot) {
        post_routing_error(it, "IM001", "SQLForeignKeys not currently supported across LINKS");
        return RDI_ERROR;
      }
      slot = pk.slot;
      part(pk, &pc, &pcl);
      part(fk, &fc, &fcl);
    } else if (pk.slot >= 0) {
      slot = pk.slot;
      part(pk, &pc, &pcl);
    } else if (fk.slot >= 0) {
      slot = fk.slot;
      part(fk, &fc, &fcl);
    }
    if (slot >= 0) {
      // As in route, the slots that were not asked are marked failed so that the fetch skips them.
      std::fill(it->status.begin(), it->status.end(), RDI_ERROR);
      int32_t rc = call(slot, pc, pcl, fc, fcl);
      it->status[slot] = walk_status(rc);
      return rc;
    }
    bool info = false;
    for (int32_t s = 0; s < it->handle->link_count; ++s) {
      if (it->handle->links[s] == nullptr) continue;
      int32_t rc = call(s, pk_catalog, pk_catalog_length, fk_catalog, fk_catalog_length);
      it->status[s] = walk_status(rc);
      if (rc == RDI_SUCCESS_WITH_INFO) info = true;
    }
    return info ? RDI_SUCCESS_WITH_INFO : RDI_SUCCESS;
  });
}

// Procedures are never routed: every target that has the list is asked.
static int32_t every_slot(SmxIterator* it, bool (*has)(const RDIDriverInterface&),
                          const std::function<int32_t(int32_t)>& call) {
  // The catalog goes to each target as written, so a "link$" prefix is not taken off here.
  if (it == nullptr) return RDI_ERROR;
  if (open_slot_iterators(it, -1) != RDI_SUCCESS) return RDI_ERROR;
  it->current = 0;
  it->single_slot = 0;
  std::fill(it->status.begin(), it->status.end(), 0);
  bool info = false;
  for (int32_t s = 0; s < it->handle->link_count; ++s) {
    SmxLink* l = it->handle->links[s];
    if (l == nullptr) continue;
    // The operation may be NULL in a driver's table, as it is in the information-schema
    // provider's, so it is tested before the call. A target without it is marked failed and gives
    // no rows.
    int32_t rc = has(l->ops) ? call(s) : RDI_ERROR;
    it->status[s] = walk_status(rc);
    if (rc == RDI_SUCCESS_WITH_INFO) info = true;
  }
  return info ? RDI_SUCCESS_WITH_INFO : RDI_SUCCESS;
}

int32_t SMXProcedures(SmxIterator* it, const char* catalog, int32_t catalog_length,
                      const char* schema, int32_t schema_length, const char* procedure,
                      int32_t procedure_length) {
  return guarded(RDI_ERROR, [&] {
    return every_slot(
        it, [](const RDIDriverInterface& o) { return o.RDIProcedures != nullptr; },
        [&](int32_t s) {
          return link_of(it, s)->ops.RDIProcedures(driver_of(it, s), catalog, catalog_length,
                                                   schema, schema_length, procedure,
                                                   procedure_length);
        });
  });
}

int32_t SMXProcedureColumns(SmxIterator* it, const char* catalog, int32_t catalog_length,
                            const char* schema, int32_t schema_length, const char* procedure,
                            int32_t procedure_length, const char* column, int32_t column_length) {
  return guarded(RDI_ERROR, [&] {
    return every_slot(
        it, [](const RDIDriverInterface& o) { return o.RDIProcedureColumns != nullptr; },
        [&](int32_t s) {
          return link_of(it, s)->ops.RDIProcedureColumns(driver_of(it, s), catalog, catalog_length,
                                                         schema, schema_length, procedure,
                                                         procedure_length, column, column_length);
        });
  });
}

// The types come from the views provider's slot alone. Setting single_slot makes SMXFetch stay on
// that slot instead of walking the others, and only its iterator has to be open.
int32_t SMXGetTypeInfo(SmxIterator* it, int32_t sql_type) {
  if (it == nullptr) return RDI_ERROR;
  return guarded(RDI_ERROR, [&]() -> int32_t {
    it->current = kViewsSlot;
    it->single_slot = 1;
    it->kind = kKindNone;
    if (open_slot_iterators(it, kViewsSlot) != RDI_SUCCESS) return RDI_ERROR;
    SmxLink* l = link_of(it, kViewsSlot);
    if (l == nullptr) return RDI_ERROR;
    return l->ops.RDIGetTypeInfo(driver_of(it, kViewsSlot), sql_type);
  });
}

// An iterator made for another set of slots (before a reconnect) reads nothing.
static bool stale(const SmxIterator* it) {
  return it->pending.size() != static_cast<std::size_t>(it->handle->link_count);
}

// Moves to the next row over all targets, one slot after another. It leaves current on the slot
// that gave the row, which is where SMXGetData then reads. After the last row current equals
// link_count, so a further read fails its range check.
int32_t SMXFetch(SmxIterator* it) {
  if (it == nullptr || stale(it)) return RDI_ERROR;
  return guarded(RDI_ERROR, [&]() -> int32_t {
    // The statement is polled on every row, and a nonzero answer ends the fetch before a driver is
    // asked.
    if (poll_statement(it->statement) != 0) return RDI_ERROR;
    SmxHandle* handle = it->handle;
    if (it->single_slot) {
      if (it->current < 0 || it->current >= handle->link_count) return RDI_ERROR;
      SmxLink* l = handle->links[it->current];
      if (l == nullptr || it->pending[it->current]) return RDI_ERROR;
      return l->ops.RDIFetch(driver_of(it, it->current));
    }
    for (; it->current < handle->link_count; ++it->current) {
      SmxLink* l = handle->links[it->current];
      // Leaves out slots with no link, with an iterator still pending or with a failed catalogue
      // call.
      if (l == nullptr || it->pending[it->current] || it->status[it->current] != 0) continue;
      int32_t rc = l->ops.RDIFetch(driver_of(it, it->current));
      // Only the end of a slot's rows moves the walk on. An error is returned with current
      // unchanged, so the next fetch asks the same slot again.
      if (rc != RDI_NO_DATA) return rc;
    }
    return RDI_NO_DATA;
  });
}

// Answers 1 when no slot after the current one can still give rows. With 4 slots and current at 2,
// a failed slot 3 gives 1. A slot 3 with status 0 gives 0 even if it later proves empty, so 0 does
// not promise more rows.
int32_t SMXFromLastSource(SmxIterator* it) {
  if (it == nullptr || stale(it) || it->single_slot || it->kind == kKindNone) return 0;
  SmxHandle* handle = it->handle;
  if (it->current < 0 || it->current >= handle->link_count) return 0;
  for (int32_t s = it->current + 1; s < handle->link_count; ++s) {
    if (handle->links[s] != nullptr && !it->pending[s] && it->status[s] == 0) return 0;
  }
  return 1;
}

int32_t SMXGetData(SmxIterator* it, int32_t column, int32_t c_type, void* buffer,
                   SQLLEN buffer_length, SQLLEN* length) {
  if (it == nullptr || stale(it)) return RDI_ERROR;
  return guarded(RDI_ERROR, [&]() -> int32_t {
    SmxHandle* handle = it->handle;
    if (it->current < 0 || it->current >= handle->link_count) return RDI_ERROR;
    SmxLink* l = handle->links[it->current];
    if (l == nullptr || it->pending[it->current]) return RDI_ERROR;
    void* driver = driver_of(it, it->current);
    // A table's rows, which most reads are, have no catalog column.
    if (it->kind == kKindNone) return l->ops.RDIGetData(driver, column, c_type, buffer, buffer_length, length);
    // Only character reads of catalog columns are rewritten. The special
    // columns' rows have no catalog: their first column is the scope.
    bool named = it->current >= kFirstDriverSlot && l->name[0] != '\0' &&
                 (c_type == SQL_C_CHAR || c_type == SQL_C_DEFAULT);
    if (named && it->kind >= kKindTables && it->kind <= kKindPrivileges &&
        it->kind != kKindSpecialColumns) {
      // For a row of link Q with catalog C the caller reads "Q$C", which is the form that
      // split_catalog accepts in a later catalogue call.
      if (column == 1) {
        return rewritten_catalog(it, l, column, c_type, buffer, buffer_length, length);
      }
      // Column 2 is the schema: a NULL one is delivered as an empty string of length 0. This needs
      // the caller's length pointer, since only the length shows that the value was NULL.
      if (column == 2) {
        int32_t rc = l->ops.RDIGetData(driver, column, c_type, buffer, buffer_length, length);
        if (rc == RDI_SUCCESS && length != nullptr && *length == SQL_NULL_DATA) {
          *length = 0;
          if (buffer != nullptr && buffer_length > 0) static_cast<char*>(buffer)[0] = '\0';
        }
        return rc;
      }
    }
    // A foreign-key row carries two catalogs, that of the primary-key table in column 1 and that
    // of the foreign-key table in column 5. Both belong to the one target that gave the row, so
    // both get its name.
    if (named && it->kind == kKindForeignKeys && (column == 1 || column == 5)) {
      return rewritten_catalog(it, l, column, c_type, buffer, buffer_length, length);
    }
    return l->ops.RDIGetData(driver, column, c_type, buffer, buffer_length, length);
  });
}

}  // extern "C"
