// The multiplexer's own records: the connection object with its slots and
// description caches, one slot per storage target, and the iterator of one
// statement use. Only the multiplexer's sources (and its tests) see them.
#ifndef TW_SQLENGINE_MULTIPLEXER_SMX_INTERNAL_H
#define TW_SQLENGINE_MULTIPLEXER_SMX_INTERNAL_H

#include <array>
#include <cstdint>
#include <ctime>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "sqlengine/multiplexer/smx.h"
#include "support/tw_statement_poll.h"

// Slots of the two built-in providers and names they carry.
inline constexpr int32_t kViewsSlot = 0;
inline constexpr int32_t kInfoSchemaSlot = 1;
inline constexpr int32_t kFirstDriverSlot = 2;
inline constexpr const char* kViewsLinkName = "$$$VIEWS$$$";
inline constexpr const char* kInfoSchemaLinkName = "$$$INFO_SCHEMA$$$";
inline constexpr const char* kMultiplexerComponent = "Corveth Multiplexor";
inline constexpr const char* kRoutingComponent = "Velmarch";
inline constexpr int kCacheEntries = 10;
// Closed iterators a connection keeps for reuse (a query holds about three).
inline constexpr std::size_t kSpareIterators = 4;
inline constexpr long kMaxTargets = 1000;
inline constexpr int64_t kCacheSeconds = 60;

struct SmxLink {
  void* library = nullptr;       // dynamic-loader handle; none for a provider
  int32_t status = 0;            // kept for the record layout; walks use the iterator's
  int32_t no_pass_through = 0;
  char name[RDI_NAME_SIZE] = {};
  RDIDriverInterface ops = {};
  void* connection_handle = nullptr;
  bool opened = false;           // RDIOpen answered 0 or 1
};

struct SmxTableCacheEntry {
  bool in_use = false;
  int64_t stored = 0;
  std::string link, catalog, schema, table;
  RDITableInfo info = {};
};

struct SmxColumnCacheEntry {
  bool in_use = false;
  int64_t stored = 0;
  std::string link, catalog, schema, table;
  // Shared with the plans that were handed it (SMXShareColumnInfo): a
  // replaced entry leaves their records as they were.
  std::shared_ptr<const std::vector<RDIColumnInfo>> columns;
};

struct SmxKeyCacheEntry {
  bool in_use = false;
  int64_t stored = 0;
  std::string link, catalog, schema, table;
  std::array<RDIKeyColumn, RDI_MAX_KEY_COLUMNS> keys = {};
  int32_t key_count = 0;
};

struct SmxHandle {
  engine_connection* connection = nullptr;
  int32_t link_count = 0;
  std::vector<SmxLink*> links;   // one per slot, NULL where nothing is loaded
  std::array<SmxTableCacheEntry, kCacheEntries> table_cache;
  std::array<SmxColumnCacheEntry, kCacheEntries> column_cache;
  std::array<SmxKeyCacheEntry, kCacheEntries> key_cache;
  // Whole seconds for the caches; tests may replace it.
  int64_t (*clock)() = [] { return static_cast<int64_t>(std::time(nullptr)); };
  // Closed iterators kept with their vectors' room for the next opens: a
  // statement opens and closes a few. Freed with the handle.
  std::vector<struct SmxIterator*> spare_iterators;
  ~SmxHandle();
};

// Catalogue kinds recorded in the iterator.
enum SmxCatalogueKind : int32_t {
  kKindNone = 0,
  kKindTables = 1,
  kKindColumns = 2,
  kKindStatistics = 3,
  kKindSpecialColumns = 4,
  kKindPrimaryKeys = 5,
  kKindPrivileges = 6,
  kKindForeignKeys = 7,
};

struct SmxIterator {
  SmxHandle* handle = nullptr;
  engine_statement* statement = nullptr;
  std::vector<void*> driver_iterators;
  std::vector<int32_t> pending;
  // Per-walk status of each slot: 0 ready, 3 left out of this walk. Kept in
  // the iterator so that two walks of one connection do not disturb each other.
  std::vector<int32_t> status;
  int32_t current = 0;
  int32_t single_slot = 0;
  int32_t kind = kKindNone;
};

namespace tw::smx {

// check_timeout before a row: a statement without a deadline whose cancel
// flag is down has nothing to report, and is answered without the atomic
// exchange check_timeout makes to take the flag (one locked instruction per
// row of every scan and probe).
inline int32_t poll_statement(engine_statement* statement) {
  if (statement == nullptr) return 0;
  const engine_statement* owner = statement->cancel_owner != nullptr ? statement->cancel_owner : statement;
  if (statement->deadline == 0 && __atomic_load_n(&owner->async_cancel, __ATOMIC_RELAXED) == 0) return 0;
  return check_timeout(statement);
}

// Runs an entry point's body, turning any exception into the fallback code.
template <typename F>
int32_t guarded(int32_t fallback, F&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return fallback;
  }
}

// Opens the driver iterator of one slot (or of every filled slot when slot
// is -1); 0, or 3 when a target could not open one.
int32_t open_slot_iterators(SmxIterator* it, int32_t slot);

// Copies a name into a 128-byte field: false, with nothing written past the
// field, when it does not fit.
bool copy_name(char (&field)[RDI_NAME_SIZE], std::string_view text);
// Case-insensitive equality of two names.
bool same_name(std::string_view a, std::string_view b);

void clear_caches(SmxHandle* handle);

// Posts a routing message on the iterator's statement (component "Velmarch").
void post_routing_error(SmxIterator* it, const char* sqlstate, const char* message);

// The tables of the two built-in providers.
const RDIDriverInterface& views_provider();
const RDIDriverInterface& info_schema_provider();

// Whether the library's table lacks an operation that is called untested;
// names the first one missing.
const char* missing_required_operation(const RDIDriverInterface& ops);

// Binds the 48 operations of a library by name; NULL with the loader's
// reason when the library cannot be opened or lacks a required operation.
void* bind_library(const char* path, RDIDriverInterface* ops, std::string* reason);

}  // namespace tw::smx

#endif
